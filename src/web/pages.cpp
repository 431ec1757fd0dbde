// The pages of the web view.
#include "web/pages.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/log.h"
#include "entries/database.h"
#include "entries/walks.h"
#include "platform/cp437.h"
#include "web/csv.h"
#include "web/text.h"

namespace vorn {

namespace {

// A page reads at most this many records looking for entries to show (the
// rest of a long run of deleted records is on the next page).
constexpr int32_t kMaxRecordsRead = 5000;

// Served at /style.css, because the Content-Security-Policy allows styles only from this site, so
// inline styles would be refused.
const char kStyle[] = R"css(
body { font-family: system-ui, sans-serif; margin: 0; color: #111; background: #f6f6f3; }
header { background: #1d3557; color: #fff; padding: 0.4em 1em; display: flex; flex-wrap: wrap; align-items: baseline; gap: 1.5em; }
header h1 { font-size: 1.3em; margin: 0; }
header nav a { color: #fff; margin-right: 1em; text-decoration: none; font-weight: 600; }
header nav a:hover { text-decoration: underline; }
main { padding: 0.5em 1em 2em; }
h2 { font-size: 1.15em; margin: 1em 0 0.4em; }
h3 { font-size: 1em; margin: 0.8em 0 0.3em; }
table { border-collapse: collapse; background: #fff; margin-bottom: 0.5em; }
th, td { border: 1px solid #ccc; padding: 0.15em 0.5em; text-align: left; vertical-align: top; }
th { background: #e4e8ee; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
.health { display: inline-block; font-weight: 700; padding: 0.2em 0.8em; border-radius: 0.3em; font-size: 1.2em; }
.health-normal { background: #2a9d48; color: #fff; }
.health-degraded { background: #e9a400; color: #000; }
.health-failure { background: #c1121f; color: #fff; }
.facts span { margin-right: 2em; }
pre.log { background: #fff; border: 1px solid #ccc; padding: 0.4em; overflow-x: auto; font-size: 0.9em; }
.none, .note { color: #555; font-style: italic; }
.empty { color: #777; font-style: italic; }
form { margin: 0.5em 0; }
input, select, button { font-size: 1em; }
svg.chart text { font: 12px monospace; fill: #111; }
svg.chart rect.bar { fill: #457b9d; }
.pager a { margin-right: 1.5em; }
)css";

// ------------------------------------------------------------------ answers

void SafeHeaders(HttpAnswer* a) {
  // no-store makes the browser ask again each time, so changing figures are never shown stale; the
  // policy allows no scripts, only same-site styles, images and form targets, and no framing.
  a->headers.emplace_back("Cache-Control", "no-store");
  a->headers.emplace_back("X-Content-Type-Options", "nosniff");
  a->headers.emplace_back("Content-Security-Policy",
                          "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                          "frame-ancestors 'none'; base-uri 'none'");
}

// The title is inserted as given into both <title> and <h2>, so callers pass text already escaped.
// Only the dashboard passes refresh, which reloads the page every kWebRefreshSeconds.
HttpAnswer Page(int status, const std::string& title, const std::string& body, bool refresh = false) {
  HttpAnswer a;
  a.status = status;
  a.body =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  if (refresh)
    a.body += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(kWebRefreshSeconds) + "\">";
  a.body +=
      "<title>VORN/Data: " + title +
      "</title><link rel=\"stylesheet\" href=\"/style.css\"></head><body>\n"
      "<header><h1>VORN/Data</h1><nav><a href=\"/\">Dashboard</a><a href=\"/entries\">Entries</a>"
      "<a href=\"/search\">Search</a><a href=\"/summary?f=1\">Summaries</a><a href=\"/csv\">CSV</a></nav>"
      "</header>\n<main>\n<h2>" +
      title + "</h2>\n" + body + "</main></body></html>\n";
  SafeHeaders(&a);
  return a;
}

HttpAnswer ErrorPage(int status, const std::string& text) {
  // Any status other than 404 is titled "Bad request"; text goes in unescaped, so callers give
  // fixed text or numbers.
  return Page(status, status == 404 ? "Not found" : "Bad request", "<p class=\"error\">" + text + "</p>\n");
}

// ------------------------------------------------------------- arguments

// Field number 1..4 from argument "f"; 0 when it is not one.
int FieldArg(const HttpRequest& req) {
  const std::string f = req.Arg("f");
  // Exactly one character from '1' to '4': "01", "5" and "" all give 0.
  if (f.size() != 1 || f[0] < '1' || f[0] > '4') return 0;
  return f[0] - '0';
}

// A record number: 1 to 9 digits; -1 when it is not one.
int32_t RecnoArg(const std::string& text) {
  // At most 9 digits keeps the value at or below 999,999,999, inside int32_t; "", "-3" and "12a"
  // give -1, while "0" gives 0, which callers must refuse themselves.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return StrToLong(text);
}

// A search value as a radio user types it: the PC character set, upper
// case; "*" at the end makes it a prefix.
struct SearchValue {
  std::string value;
  bool prefix = false;
};
SearchValue ReadSearchValue(const HttpRequest& req) {
  SearchValue s;
  // The UTF-8 argument is converted to the PC character set and upper-cased; a trailing '*' is
  // removed and marks a prefix, so "dl1*" becomes "DL1" with prefix set.
  s.value = Upper(Utf8ToCp437(req.Arg("v")));
  if (!s.value.empty() && s.value.back() == '*') {
    s.prefix = true;
    s.value.pop_back();
  } else if (s.value.size() > MaxKeyLen) {
    s.value.resize(MaxKeyLen);  // an exact value is looked up as the index holds it
  }
  return s;
}

EntryWalk SearchWalk(int n, const SearchValue& s) {
  return s.prefix ? EntryWalk::Prefix(n, s.value) : EntryWalk::Exact(n, s.value);
}

// --------------------------------------------------------------- entries

// The entry of record `recno`, when it holds one.
bool ReadEntry(int32_t recno, EntryRec* e) {
  // Record 0 and numbers at or past the record count are refused before any read; a record that is
  // not a stored entry gives false.
  if (recno < 1 || recno >= RecordCount(DatF)) return false;
  uint8_t record[EntryRecSize];
  GetEntries(recno, 1, record);
  if (!IsStoredEntry(record)) return false;
  *e = DecodeEntry(record);
  return true;
}

using Listed = std::vector<std::pair<int32_t, EntryRec>>;

// Up to `want` entries from record `start` on, going up (dir 1) or down
// (dir -1), reading at most kMaxRecordsRead records.  The record to go on
// from; 0 when the walk reached the end.
int32_t Collect(int32_t start, int dir, int want, Listed* out) {
  // The count is read once, so records added during the walk are not reached. The loop stops on
  // leaving 1..count-1, on having `want` entries, or after kMaxRecordsRead reads. Going down from
  // 10 with want 3 and entries at 9, 7 and 4, it stops after adding 4 and returns 3.
  const int32_t count = RecordCount(DatF);
  int32_t r = start;
  for (int32_t read = 0;
       r >= 1 && r < count && static_cast<int>(out->size()) < want && read < kMaxRecordsRead;
       ++read, r += dir) {
    EntryRec e;
    if (ReadEntry(r, &e)) out->emplace_back(r, e);
  }
  return r >= 1 && r < count ? r : 0;
}

// The fifth label heads the message text, followed by the call taken from the message.
std::string EntryHead() {
  std::string h = "<thead><tr><th class=\"num\">Record</th><th>Day/Time</th>";
  for (int i = 1; i <= 5; ++i) h += "<th>" + Html(Labels[i]) + "</th>";
  return h + "<th>Call</th></tr></thead>\n";
}

std::string EntryRow(int32_t recno, const EntryRec& e) {
  const MessageParts m = SplitMessage(e.Message);
  const std::string n = std::to_string(recno);
  // The row id "r<n>" and the link to /entry let a record be found or opened from the table.
  std::string row = "<tr id=\"r" + n + "\"><td class=\"num\"><a href=\"/entry?n=" + n + "\">" + n +
                    "</a></td><td>" + Html(e.Day) + "/" + Html(e.Time) + "</td>";
  for (int i = 1; i <= 4; ++i) row += "<td>" + Html(e.Field(i)) + "</td>";
  return row + "<td>" + Html(m.text) + "</td><td>" + Html(m.call) + "</td></tr>\n";
}

std::string EntryTable(const Listed& rows, const char* id) {
  // The caller's id tells the tables apart (newest, entries, results).
  std::string t = std::string("<table id=\"") + id + "\">" + EntryHead() + "<tbody>\n";
  for (const auto& [r, e] : rows) t += EntryRow(r, e);
  return t + "</tbody></table>\n";
}

// ------------------------------------------------------------- dashboard

const char* KindName(IntfKind k) {
  // KindNone, and any value not listed, is shown as "none".
  switch (k) {
    case KindDED:
      return "DED host mode";
    case KindBPQ:
      return "packet switch";
    case KindTTY:
      return "TTY";
    case KindDRSI:
      return "DRSI adapter";
    case KindTelnet:
      return "telnet";
    case KindAgw:
      return "AGW";
    case KindKiss:
      return "KISS";
    case KindNone:
      break;
  }
  return "none";
}

const char* ModeName(AccessMode m) {
  switch (m) {
    case ModeFull:
      return "full";
    case ModeChat:
      return "chat";
    case ModeChatOnly:
      return "chat only";
    case ModeReadOnly:
      return "read only";
  }
  return "?";
}

// Trailing spaces are dropped before comparing; any state other than DEGRADED or FAILURE, an empty
// one included, is styled as normal.
std::string HealthClass() {
  std::string state = HealthState;
  while (!state.empty() && state.back() == ' ') state.pop_back();
  if (state == "DEGRADED") return "health-degraded";
  if (state == "FAILURE") return "health-failure";
  return "health-normal";
}

HttpAnswer Dashboard() {
  std::string b = "<p><span id=\"health\" class=\"health " + HealthClass() + "\">" + Html(HealthState) +
                  "</span></p>\n<p class=\"facts\"><span>Records: <b id=\"record-count\">" +
                  std::to_string(RecordsInUse(DatF)) + "</b></span><span>Polling: " +
                  (TNCOFF           ? "no TNC"
                   : PollingEnabled ? "on"
                                    : "paused") +
                  "</span><span>Time: " + Html(DayText()) + " " + Html(TimeHHMM()) + "</span></p>\n";

  b += "<h2>Interfaces</h2>\n";
  if (TNCOFF || IntfCount < 1) b += "<p class=\"none\">No interface.</p>\n";
  // With TNCOFF set, no interface is listed even when IntfCount is positive; interfaces are
  // numbered from 1.
  for (int16_t n = 1; !TNCOFF && n <= IntfCount; ++n) {
    const IntfRec& rec = IntfTable[n];
    b += "<h3 id=\"intf-" + std::string(1, rec.Letter) + "\">" + Html(std::string(1, rec.Letter)) + ": " +
         Html(rec.Name) + " <small>(" + KindName(rec.Kind) + ", TNC " + Html(rec.StatusCall) +
         ", free buffers " + Html(rec.FreeBuffers) + ")</small></h3>\n";
    b += "<table class=\"channels\"><thead><tr><th class=\"num\">Channel</th><th>Call</th><th>Mode</th>"
         "<th>Connection</th><th>Link (S R T A # L)</th></tr></thead><tbody>\n";
    // Channels run from 0 to MaxUsers inclusive; channel 0 has no access mode, so its Mode cell
    // stays empty.
    for (int16_t c = 0; c <= rec.MaxUsers; ++c) {
      const ChannelState& ch = rec.Chan[c];
      b += "<tr><td class=\"num\">" + std::to_string(c) + "</td><td class=\"call\">" + Html(ch.Call) +
           "</td><td>" + (c == 0 ? "" : ModeName(rec.ChanMode[c])) + "</td><td>" +
           (ch.ConnectionShown ? Html(ch.Connection) : "") + "</td><td>" +
           (ch.LinkKnown ? Html(ch.LinkText) : "") + "</td></tr>\n";
    }
    b += "</tbody></table>\n";
  }

  Listed newest;
  // Read from the newest record downwards; the returned position is not used, since the dashboard
  // has no pager.
  Collect(RecordCount(DatF) - 1, -1, kWebNewestEntries, &newest);
  b += "<h2>Newest entries</h2>\n";
  b += newest.empty() ? "<p class=\"none\" id=\"newest\">No entries.</p>\n" : EntryTable(newest, "newest");

  b += "<h2>Log</h2>\n<pre class=\"log\" id=\"log\">";
  const auto& lines = RecentLogLines();
  // Only the last kWebLogLines lines are shown, or all of them when the log is shorter.
  const std::size_t from = lines.size() > kWebLogLines ? lines.size() - kWebLogLines : 0;
  for (std::size_t i = from; i < lines.size(); ++i)
    b += Html(lines[i].time) + " " + Html(lines[i].text) + "\n";
  b += "</pre>\n";
  return Page(200, "Dashboard", b, true);
}

// --------------------------------------------------------------- entries

HttpAnswer Entries(const HttpRequest& req) {
  // Only order=rec gives ascending record order; anything else lists newest first.
  const bool by_record = req.Arg("order") == "rec";
  Listed rows;
  std::string pager;
  if (by_record) {
    int32_t from = 1;
    // A missing "from" means record 1; a present one must be a number of at least 1, so "0" is
    // refused.
    if (req.HasArg("from") && (from = RecnoArg(req.Arg("from"))) < 1)
      return ErrorPage(400, "Bad record number.");
    // The Next link carries the record Collect stopped at, so a page that hit the read limit
    // without showing entries still lets the reader move on.
    const int32_t next = Collect(from, 1, kWebPageEntries, &rows);
    pager = "<a href=\"/entries\">Newest first</a>";
    if (next > 0)
      pager += "<a id=\"next\" href=\"/entries?order=rec&amp;from=" + std::to_string(next) + "\">Next</a>";
  } else {
    int32_t before = RecordCount(DatF);
    // Here 0 is accepted and simply yields an empty page; a number past the end is lowered to the
    // record count, so the page starts at the newest record.
    if (req.HasArg("before") && (before = RecnoArg(req.Arg("before"))) < 0)
      return ErrorPage(400, "Bad record number.");
    before = std::min(before, RecordCount(DatF));
    const int32_t next = Collect(before - 1, -1, kWebPageEntries, &rows);
    pager = "<a href=\"/entries?order=rec\">By record number</a>";
    // The link passes next + 1 because a page starts at before - 1: a walk that stopped at record
    // 3 links to before=4, which starts at 3.
    if (next > 0)
      pager += "<a id=\"next\" href=\"/entries?before=" + std::to_string(next + 1) + "\">Older</a>";
  }
  std::string b = "<p class=\"pager\">" + pager + "</p>\n";
  b += rows.empty() ? "<p class=\"none\">No entries here.</p>\n" : EntryTable(rows, "entries");
  b += "<p class=\"pager\">" + pager + "</p>\n";
  return Page(200, by_record ? "Entries by record number" : "Entries, newest first", b);
}

HttpAnswer OneEntry(const HttpRequest& req) {
  const int32_t n = RecnoArg(req.Arg("n"));
  // n = 0 passes RecnoArg but is refused by ReadEntry, giving a 404.
  if (n < 0) return ErrorPage(400, "Bad record number.");
  EntryRec e;
  if (!ReadEntry(n, &e)) return ErrorPage(404, "Record " + std::to_string(n) + " holds no entry.");
  const MessageParts m = SplitMessage(e.Message);
  std::string b = "<table id=\"entry\"><tbody>\n<tr><th>Record</th><td>" + std::to_string(n) +
                  "</td></tr>\n<tr><th>Day/Time</th><td>" + Html(e.Day) + "/" + Html(e.Time) + "</td></tr>\n";
  for (int i = 1; i <= 4; ++i) {
    // Each field links to an exact search for its value, converted back to UTF-8 and URL-encoded,
    // because ReadSearchValue expects UTF-8 and converts it again.
    b += "<tr><th>" + Html(Labels[i]) + "</th><td><a href=\"/search?f=" + std::to_string(i) +
         "&amp;v=" + UrlArg(Cp437ToUtf8(e.Field(i))) + "\">" + Html(e.Field(i)) + "</a></td></tr>\n";
  }
  b += "<tr><th>" + Html(Labels[5]) + "</th><td>" + Html(m.text) + "</td></tr>\n<tr><th>Call</th><td>" +
       Html(m.call) + "</td></tr>\n</tbody></table>\n";
  return Page(200, "Entry " + std::to_string(n), b);
}

// ---------------------------------------------------------------- search

std::string SearchForm(int n, const std::string& typed) {
  std::string f = "<form action=\"/search\" method=\"get\"><select name=\"f\">";
  for (int i = 1; i <= 4; ++i) {
    f += "<option value=\"" + std::to_string(i) + "\"" + (i == n ? " selected" : "") + ">" + Html(Labels[i]) +
         "</option>";
  }
  // The box shows what was typed, escaped as UTF-8 text, not the converted search value.
  return f + "</select> <input name=\"v\" value=\"" + HtmlUtf8(typed) +
         "\" placeholder=\"value, or its start and *\"> <button type=\"submit\">Search</button></form>\n";
}

HttpAnswer Search(const HttpRequest& req) {
  // Without f, a blank form with field 1 selected is shown, not an error.
  if (!req.HasArg("f")) return Page(200, "Search", SearchForm(1, ""));
  const int n = FieldArg(req);
  if (n == 0) return ErrorPage(400, "Bad field number: a field is 1 to 4.");
  const SearchValue s = ReadSearchValue(req);
  std::string b = SearchForm(n, req.Arg("v"));
  const std::string quoted = "&quot;" + Html(s.value) + "&quot;";
  EntryWalk walk = SearchWalk(n, s);
  // When the walk cannot start, only the not-found line is shown, with no table and no CSV link.
  if (!walk.Start()) {
    b += "<p class=\"none\" id=\"no-hits\">" + std::string(s.prefix ? "Value starting with " : "Value ") +
         quoted + " for " + Html(Labels[n]) + " not found.</p>\n";
    return Page(200, "Search", b);
  }
  Listed rows;
  bool more = false;
  // The walk goes in steps of 64 records; hits past kWebSearchHits only set `more`, and the loop
  // stops after that step, so the count is shown with a "+".
  while (!walk.Done()) {
    walk.Step(64, [&](int32_t r, const EntryRec& e) {
      if (static_cast<int>(rows.size()) < kWebSearchHits) {
        rows.emplace_back(r, e);
      } else {
        more = true;
      }
    });
    if (more) break;
  }
  // The CSV link repeats f and the raw v, so /csv runs the same search without the hit limit.
  b += "<p>" + std::string(s.prefix ? "Search for values starting with " : "Exact search for value ") +
       quoted + " in " + Html(Labels[n]) + ": <b id=\"hits\">" + std::to_string(rows.size()) +
       (more ? "+" : "") + "</b> hits. <a href=\"/csv?f=" + std::to_string(n) +
       "&amp;v=" + UrlArg(req.Arg("v")) + "\">As CSV</a></p>\n";
  if (more)
    b += "<p class=\"note\">The first " + std::to_string(kWebSearchHits) +
         " hits; the CSV has them all.</p>\n";
  b += rows.empty() ? "<p class=\"none\" id=\"no-hits\">No entries.</p>\n" : EntryTable(rows, "results");
  return Page(200, "Search", b);
}

// -------------------------------------------------------------- summary

std::string Chart(const std::vector<std::pair<std::string, int32_t>>& values, int n) {
  // At most kWebBars bars. top starts at 1 so the width division never divides by zero when every
  // count is 0.
  const int bars = std::min<int>(kWebBars, static_cast<int>(values.size()));
  if (bars == 0) return "";
  int32_t top = 1;
  for (int i = 0; i < bars; ++i) top = std::max(top, values[static_cast<std::size_t>(i)].second);
  constexpr int kRow = 20, kLabel = 170, kBarMax = 420, kWidth = 680;
  const int height = bars * kRow + 4;
  std::string s = "<svg class=\"chart\" id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                  std::to_string(kWidth) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                  std::to_string(kWidth) + " " + std::to_string(height) +
                  "\" role=\"img\" aria-label=\"Entries per " + Html(Labels[n]) + "\">\n";
  for (int i = 0; i < bars; ++i) {
    const auto& [value, count] = values[static_cast<std::size_t>(i)];
    const int y = i * kRow + 2;
    // The scaling is done in 64 bits so the product cannot overflow, with at least 1 pixel: a top
    // of 200 and a count of 50 give 50 * 420 / 200 = 105.
    const int w = std::max(1, static_cast<int>(int64_t{count} * kBarMax / top));
    s += "<text x=\"" + std::to_string(kLabel - 6) + "\" y=\"" + std::to_string(y + 14) +
         "\" text-anchor=\"end\">" + (value.empty() ? std::string("(empty)") : Html(value)) +
         "</text><rect class=\"bar\" x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 2) +
         "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(kRow - 5) + "\"/><text x=\"" +
         std::to_string(kLabel + w + 6) + "\" y=\"" + std::to_string(y + 14) + "\">" + std::to_string(count) +
         "</text>\n";
  }
  return s + "</svg>\n";
}

HttpAnswer Summary(const HttpRequest& req) {
  // A missing f means field 1; a present but invalid one is a 400.
  const int n = req.HasArg("f") ? FieldArg(req) : 1;
  if (n == 0) return ErrorPage(400, "Bad field number: a field is 1 to 4.");
  const bool by_count = req.Arg("sort") == "count";
  std::string b = "<p class=\"pager\">";
  for (int i = 1; i <= 4; ++i)
    b += "<a href=\"/summary?f=" + std::to_string(i) + (by_count ? "&amp;sort=count" : "") + "\">" +
         Html(Labels[i]) + "</a>";
  b += "</p>\n";
  // An empty database returns before any walk starts.
  if (RecordsInUse(DatF) == 0) return Page(200, "Summary", b + "<p class=\"none\">Database empty.</p>\n");

  std::vector<std::pair<std::string, int32_t>> values;
  int64_t distinct = 0;
  SummaryWalk walk(n);
  // Step is called with 4096 until it reports the end; every value adds to `distinct`, but only
  // the first kWebSummaryValues are kept, in the walk's order.
  while (!walk.Step(4096, [&](std::string_view value, int32_t count) {
    ++distinct;
    if (static_cast<int>(values.size()) < kWebSummaryValues) values.emplace_back(std::string(value), count);
  })) {
  }
  if (by_count) {
    // Only the kept values are sorted, so sorting by count ranks the first kWebSummaryValues
    // values, not all of them; stable_sort keeps equal counts in value order.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& c) { return a.second > c.second; });
  }
  const std::string self = "/summary?f=" + std::to_string(n);
  b += "<p>Summary of " + Html(Labels[n]) + ": <b id=\"distinct\">" + std::to_string(distinct) +
       "</b> distinct values, the database has " + std::to_string(RecordsInUse(DatF)) +
       " records. Sorted by " +
       (by_count ? "count (<a href=\"" + self + "\">by value</a>)"
                 : "value (<a href=\"" + self + "&amp;sort=count\">by count</a>)") +
       ".</p>\n";
  if (static_cast<int64_t>(values.size()) < distinct)
    b += "<p class=\"note\">The first " + std::to_string(values.size()) + " values are shown.</p>\n";
  if (static_cast<int>(values.size()) > kWebBars)
    b += "<p class=\"note\">The chart shows the first " + std::to_string(kWebBars) + ".</p>\n";
  b += Chart(values, n);
  b += "<table id=\"summary\"><thead><tr><th>" + Html(Labels[n]) +
       "</th><th class=\"num\">Entries</th></tr></thead><tbody>\n";
  for (const auto& [value, count] : values) {
    // An empty value gets no search link, only the "(empty)" marker.
    b += "<tr><td>" +
         (value.empty() ? std::string("<span class=\"empty\">(empty)</span>")
                        : "<a href=\"/search?f=" + std::to_string(n) +
                              "&amp;v=" + UrlArg(Cp437ToUtf8(value)) + "\">" + Html(value) + "</a>") +
         "</td><td class=\"num\">" + std::to_string(count) + "</td></tr>\n";
  }
  b += "</tbody></table>\n";
  // The label is escaped here because Page inserts titles as given.
  return Page(200, "Summary of " + Html(Labels[n]), b);
}

// ------------------------------------------------------------------- CSV

HttpAnswer Csv(const HttpRequest& req) {
  HttpAnswer a;
  if (req.HasArg("f")) {
    const int n = FieldArg(req);
    if (n == 0) return ErrorPage(400, "Bad field number: a field is 1 to 4.");
    // An invalid f gives the HTML error page instead of CSV; a valid one repeats the /search
    // lookup through the same reading of v.
    a.stream = MakeCsvBody(SearchWalk(n, ReadSearchValue(req)));
  } else {
    // With no search, every record from 1 upward is exported.
    a.stream = MakeCsvBody(EntryWalk::Records(1, std::numeric_limits<int32_t>::max()));
  }
  a.content_type = "text/csv; charset=utf-8";
  // The attachment disposition makes browsers save the file rather than show it.
  a.headers.emplace_back("Content-Disposition", "attachment; filename=\"vorndata.csv\"");
  SafeHeaders(&a);
  return a;
}

}  // namespace

HttpAnswer WebPage(const HttpRequest& req) {
  // Only GET and HEAD are served; any other method gets a plain-text 405 with an Allow header
  // naming the two.
  if (req.method != "GET" && req.method != "HEAD") {
    HttpAnswer a;
    a.status = 405;
    a.content_type = "text/plain; charset=utf-8";
    a.body = "Method not allowed: the web view is read-only.\n";
    a.headers.emplace_back("Allow", "GET, HEAD");
    return a;
  }
  // Paths are matched exactly, with query arguments read separately through req.Arg; any other
  // path is a 404.
  if (req.path == "/") return Dashboard();
  if (req.path == "/entries") return Entries(req);
  if (req.path == "/entry") return OneEntry(req);
  if (req.path == "/search") return Search(req);
  if (req.path == "/summary") return Summary(req);
  if (req.path == "/csv") return Csv(req);
  if (req.path == "/style.css") {
    HttpAnswer a;
    a.content_type = "text/css; charset=utf-8";
    a.body = kStyle;
    SafeHeaders(&a);
    return a;
  }
  return ErrorPage(404, "No such page.");
}

}  // namespace vorn
