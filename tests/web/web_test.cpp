// The web view over real loopback sockets: the server of the platform in
// the test's one thread (the fake poller polls its real descriptors), a
// database in the test's directory, and a plain TCP client that speaks
// HTTP/1.1.  The CSV is read back with Python's csv module.
#include "web/web.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "entries/walks.h"
#include "links/logins.h"
#include "platform/cp437.h"
#include "platform/linux.h"
#include "support/database_fixture.h"
#include "support/e2e_harness.h"
#include "web/csv.h"
#include "web/pages.h"
#include "web/text.h"

namespace vorn {
namespace {

// One parsed response; status stays 0 and complete stays false when the text has no full head or
// does not begin with the HTTP/1.1 status line.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // de-chunked
  bool complete = false;
};

// De-chunks an HTTP/1.1 body; false when it is cut short.
bool Dechunk(const std::string& raw, std::string* out) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t eol = raw.find("\r\n", at);
    if (eol == std::string::npos) return false;
    // The size line is hexadecimal, so "1a\r\n" announces 26 data bytes followed by CRLF;
    // std::stoul throws on a line that is not hex, which ends the test with an error.
    const std::size_t size = std::stoul(raw.substr(at, eol - at), nullptr, 16);
    at = eol + 2;
    // A zero-size chunk ends the body; anything after it is not read.
    if (size == 0) return true;
    // Both the chunk's data and its trailing CRLF must have arrived, else the body was cut short.
    if (at + size + 2 > raw.size()) return false;
    out->append(raw, at, size);
    at += size + 2;
  }
}

// Splits raw response bytes into status, lower-cased headers and body, de-chunking when the server
// chunked it; complete tells whether the whole body arrived.
Reply Parse(const std::string& raw) {
  Reply r;
  const std::size_t head_end = raw.find("\r\n\r\n");
  // The prefix "HTTP/1.1 " is exactly 9 characters, so the three digits after it are the status
  // code.
  if (head_end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  // Skips the status line.
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    // Lines without a colon are ignored.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Leading spaces of the value are dropped; trailing ones stay.
    std::size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    // A repeated header keeps only its last value.
    r.headers[name] = line.substr(v);
  }
  const std::string raw_body = raw.substr(head_end + 4);
  // Only the exact value "chunked" is de-chunked; any other body is everything after the blank
  // line, taken as complete since the connection was read to its close.
  if (r.headers["transfer-encoding"] == "chunked") {
    r.complete = Dechunk(raw_body, &r.body);
  } else {
    r.body = raw_body;
    r.complete = true;
  }
  return r;
}

// Runs the platform's real HTTP server over the database fixture, with the web setting on and
// bound to loopback on port 0, so the system picks a free port that http_->Port() reports.
class WebTest : public DatabaseTest {
 protected:
  WebTest() : http_(MakeLinuxHttpServer()) {
    fake.poller.real_wait_ms = 2;
    // The view reaches its server through the platform; the destructor clears this pointer only
    // after StopWeb.
    Plat().http = http_.get();
    OpenSet();
    WebOn = true;
    WebAddress = "127.0.0.1";
    WebPort = 0;
  }
  // Stops the view before the platform forgets the server it uses.
  ~WebTest() override {
    StopWeb();
    Plat().http = nullptr;
  }

  void Start() {
    StartWeb();
    // On failure prints the last log line, if any, to show why no URL was given.
    ASSERT_NE(WebUrl(), "") << (Lines().empty() ? "" : Lines().back());
  }

  // One pass of the loop's share for the view: serve, then the one wait.
  void Turn() {
    ServiceWeb();
    Poller& p = *Plat().poller;
    const int64_t now = p.NowUs();
    // Waits at most 10 ms of poller time, or less when the view asks to be called sooner; a due
    // time already past becomes now, e.g. now 1000 and due 500 give a deadline of 1000, and a
    // negative due means no request.
    int64_t deadline = now + 10'000;
    const int64_t due = WebDueUs();
    if (due >= 0 && due < deadline) deadline = std::max(due, now);
    p.WaitUntil(deadline);
  }

  // Opens a plain TCP connection to the server's actual port; a negative handle fails the test
  // with the network's error text but is still returned.
  int Connect() {
    std::string error;
    const int h = Plat().network->Connect("127.0.0.1", http_->Port(), &error);
    EXPECT_GE(h, 0) << error;
    return h;
  }

  void Send(int h, std::string_view bytes) {
    // Writes may be partial; between them the loop turns so the server can read and make room, and
    // sending gives up after 10 s of real time or on a negative write count.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!bytes.empty() && std::chrono::steady_clock::now() < until) {
      const long n = Plat().network->Write(h, bytes.data(), bytes.size());
      if (n < 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      if (!bytes.empty()) Turn();
    }
  }

  // Reads what has come on `h` into *raw; true once the server closed it.
  bool Pull(int h, std::string* raw) {
    // Reads until nothing more is ready; positive counts are data, 0 and -2 count as closed, and
    // any other value ends the pass with the connection still open.
    char buf[16384];
    for (;;) {
      const long n = Plat().network->Read(h, buf, sizeof buf);
      if (n > 0) {
        raw->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0 || n == -2;
    }
  }

  // Turns the loop until the server closed `h` (at most 20 s of real time).
  std::string RunUntilClosed(int h) {
    // Pulls before each turn, so bytes already waiting are taken without a wait; the handle is
    // closed even when the 20 s run out, and whatever arrived is returned.
    std::string raw;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Pull(h, &raw) && std::chrono::steady_clock::now() < until) Turn();
    Plat().network->Close(h);
    return raw;
  }

  // Builds a request without a body; Connection: close makes the server close after answering,
  // which is how RunUntilClosed knows the reply is whole, and each extra header must end in CRLF.
  std::string Request(const std::string& path, const std::string& method = "GET",
                      const std::string& extra_headers = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers +
           "\r\n";
  }

  // One request on a fresh connection, read until closed and parsed.
  Reply Fetch(const std::string& path, const std::string& extra_headers = "") {
    const int h = Connect();
    Send(h, Request(path, "GET", extra_headers));
    return Parse(RunUntilClosed(h));
  }

  // Builds an HTTP Basic Authorization line: user:password in standard base64, each 3 input bytes
  // giving 4 characters and a last group of 1 or 2 bytes padded with '='; "Q1ABC:secret" is 12
  // bytes, so 16 characters and no padding.
  static std::string Basic(const std::string& user, const std::string& password) {
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
      // Bytes are taken unsigned so values above 127 do not sign-extend into the upper bits.
      uint32_t v = static_cast<uint8_t>(in[i]) << 16;
      if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
      if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
      out += kB64[(v >> 18) & 63];
      out += kB64[(v >> 12) & 63];
      out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
      out += i + 2 < in.size() ? kB64[v & 63] : '=';
    }
    return "Authorization: Basic " + out + "\r\n";
  }

  // The rows of a CSV text as Python's csv module reads them.
  std::vector<std::vector<std::string>> PythonCsv(const std::string& csv) {
    {
      // Writes the CSV as raw bytes so the Python reader sees exactly what the server sent.
      std::ofstream f(dir.path() + "/export.csv", std::ios::binary);
      f << csv;
    }
    // Each cell as hex of its UTF-8 bytes, cells separated by blanks.
    const std::string script =
        "import csv,sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    for row in csv.reader(f, strict=True):\n"
        "        print(' '.join(c.encode('utf-8').hex() or '-' for c in row))\n";
    // strict=True makes Python fail on malformed quoting, which the exit-code check then catches;
    // an empty cell prints '-' so it still counts as a field.
    e2e::Child py({"/usr/bin/python3", "-c", script, dir.path() + "/export.csv"}, dir.path());
    EXPECT_EQ(py.Wait(20'000), 0) << py.output();
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(py.output());
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> row;
      std::istringstream cells(line);
      std::string hex;
      while (cells >> hex) {
        std::string cell;
        // '-' decodes to an empty cell; otherwise each pair of hex digits is one byte.
        for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
          cell.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        row.push_back(cell);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The row the export should give for a stored entry (UTF-8 cells).
  std::vector<std::string> ExpectedRow(int32_t recno) {
    const EntryRec e = DatabaseTest::Get(recno);
    // Built apart from the export code: each stored field converted from the PC set to UTF-8, and
    // a leading =, +, - or @ guarded by a single quote.
    auto cell = [](std::string_view pc) {
      std::string s = Cp437ToUtf8(pc);
      if (!s.empty() && std::string("=+-@").find(s[0]) != std::string::npos) s.insert(0, "'");
      return s;
    };
    const MessageParts m = SplitMessage(e.Message);
    // Column order: record number, day, time, four fields, message text, then the entering call
    // taken from the message.
    return {std::to_string(recno), cell(e.Day),    cell(e.Time), cell(e.Field1), cell(e.Field2),
            cell(e.Field3),        cell(e.Field4), cell(m.text), cell(m.call)};
  }

  std::unique_ptr<HttpServer> http_;
};

// Walks every page with one stored entry, checking the status, a marker in the body and a
// content-security-policy header on every answer, errors included.
TEST_F(WebTest, EveryPageAnswersAndItsErrorsHaveTheirStatus) {
  Store("SMITH", "JOHN", "SHELTER 1", "OK", "<Q1XYZ-0> ARRIVED");
  Start();
  struct Case {
    std::string path;
    int status;
    // A substring the body must contain; an empty one is always found, so those answers' bodies go
    // unchecked.
    std::string shows;
  } cases[] = {
      {"/", 200, "id=\"record-count\">1<"},
      {"/entries", 200, "id=\"r1\""},
      {"/entries?order=rec&from=1", 200, "id=\"r1\""},
      {"/entry?n=1", 200, "ARRIVED"},
      {"/search", 200, "<form"},
      {"/search?f=1&v=smith", 200, "id=\"hits\">1<"},
      {"/search?f=1&v=SMITHSON", 200, "Value &quot;SMITHSON&quot; for"},
      {"/search?f=2&v=Q*", 200, "Value starting with &quot;Q&quot; for"},
      {"/summary?f=3", 200, "<svg"},
      {"/summary?f=3&sort=count", 200, "SHELTER 1"},
      {"/style.css", 200, "body"},
      {"/nothing", 404, "No such page"},
      {"/favicon.ico", 404, ""},
      {"/search?f=5&v=X", 400, "Bad field number"},
      {"/search?f=0", 400, "Bad field number"},
      {"/search?f=12", 400, "Bad field number"},
      {"/summary?f=x", 400, "Bad field number"},
      {"/csv?f=9&v=X", 400, "Bad field number"},
      {"/entry?n=abc", 400, "Bad record number"},
      {"/entry?n=", 400, "Bad record number"},
      {"/entries?before=-3", 400, "Bad record number"},
      {"/entry?n=999", 404, "holds no entry"},
      {"/entry?n=0", 404, "holds no entry"},
  };
  for (const Case& c : cases) {
    const Reply r = Fetch(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_NE(r.body.find(c.shows), std::string::npos) << c.path << "\n" << r.body;
    EXPECT_EQ(r.headers.count("content-security-policy"), 1u) << c.path;
  }
  // Read-only: a request with a body or another method changes nothing.
  const int h = Connect();
  // A POST carrying an 11-byte body must be refused with 405, and the store must still hold one
  // record afterwards.
  Send(h, "POST /entries HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 11\r\n\r\nQ1ABC,HELLO");
  EXPECT_EQ(Parse(RunUntilClosed(h)).status, 405);
  // The server still answers normally after the refused request.
  EXPECT_EQ(Fetch("/", "").status, 200);
  EXPECT_EQ(RecordsInUse(DatF), 1);
}

// Fills interface A directly with one read-only connected channel and a log line holding markup,
// then checks the page shows and escapes both.
TEST_F(WebTest, TheDashboardShowsHealthChannelsAndTheLogFromMemory) {
  TNCOFF = false;
  IntfCount = 1;
  IntfRec& a = IntfTable[1];
  a.Letter = 'A';
  // The angle brackets make the page prove that interface names are escaped.
  a.Name = "NET<1>";
  a.Kind = KindDED;
  a.MaxUsers = 4;
  a.StatusCall = "Q0TNC";
  a.ChanMode[3] = ModeReadOnly;
  a.Chan[3].Call = "Q1XYZ";
  a.Chan[3].Connection = "CONNECTED to Q1XYZ";
  a.Chan[3].ConnectionShown = true;
  a.Chan[3].LinkText = "0 0 0 0 0 4";
  a.Chan[3].LinkKnown = true;
  LogLine("<b>LOUD</b> line");
  Start();
  // Each health text must appear exactly as set, trailing space included, inside the CSS class of
  // its state.
  struct {
    std::string state, css;
  } states[] = {{"NORMAL", "health-normal"}, {"DEGRADED", "health-degraded"}, {"FAILURE ", "health-failure"}};
  for (const auto& st : states) {
    HealthState = st.state;
    const Reply r = Fetch("/");
    EXPECT_NE(r.body.find("class=\"health " + st.css + "\">" + st.state + "<"), std::string::npos)
        << st.state;
  }
  const Reply r = Fetch("/");
  EXPECT_NE(r.body.find("id=\"intf-A\">A: NET&lt;1&gt;"), std::string::npos) << r.body;
  // Channel 3's row shows its number, call, mode as "read only", connection text and link numbers,
  // in that order.
  EXPECT_NE(r.body.find("<td class=\"num\">3</td><td class=\"call\">Q1XYZ</td><td>read only</td>"
                        "<td>CONNECTED to Q1XYZ</td><td>0 0 0 0 0 4</td>"),
            std::string::npos);
  EXPECT_NE(r.body.find("&lt;b&gt;LOUD&lt;/b&gt; line"), std::string::npos);
  // The page reloads itself through a refresh meta tag.
  EXPECT_NE(r.body.find("http-equiv=\"refresh\""), std::string::npos);
}

// Compares each web search with the records of the same EntryWalk stepped to its end, so both
// sides use one definition of matching.
TEST_F(WebTest, SearchesGiveWhatTheRadioUsersSearchesGive) {
  const int32_t a = Store("SMITH", "JOHN", "A", "", "<Q1XYZ-0> ONE");
  Store("SMITHSON", "SMALL", "B", "", "<Q1XYZ-0> TWO");
  const int32_t c = Store("SMITH", "SMART", "A", "", "<Q1XYZ-0> THREE");
  Store("JONES", "", "", "", "<Q1XYZ-0> FOUR");
  Start();
  // Collects record numbers from row ids in page order: the 9 characters of <tr id="r are skipped
  // and stoi stops at the closing quote.
  auto rows_of = [](const std::string& body) {
    std::vector<int32_t> rows;
    for (std::size_t at = body.find("<tr id=\"r"); at != std::string::npos;
         at = body.find("<tr id=\"r", at + 1))
      rows.push_back(std::stoi(body.substr(at + 9)));
    return rows;
  };
  // Each against the walk the radio user's reply is made from.
  struct Case {
    std::string query;
    EntryWalk walk;
  } cases[] = {
      {"f=1&v=SMITH", EntryWalk::Exact(1, "SMITH")},   {"f=1&v=smith", EntryWalk::Exact(1, "SMITH")},
      {"f=1&v=SMITH*", EntryWalk::Prefix(1, "SMITH")}, {"f=2&v=SM*", EntryWalk::Prefix(2, "SM")},
      {"f=2&v=*", EntryWalk::Prefix(2, "")},           {"f=4&v=", EntryWalk::Exact(4, "")},
  };
  for (Case& k : cases) {
    std::vector<int32_t> want;
    // Calls Step with 100 until it returns true, gathering each record passed to the callback.
    while (!k.walk.Step(100, [&](int32_t r, const EntryRec&) { want.push_back(r); })) {
    }
    const Reply r = Fetch("/search?" + k.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(rows_of(r.body), want) << k.query;
  }
  // The lower-case query finds records a and c, in store order, and not SMITHSON.
  EXPECT_EQ(rows_of(Fetch("/search?f=1&v=SMITH").body), (std::vector<int32_t>{a, c}));
  const Reply none = Fetch("/search?f=3&v=ZZZ");
  // No hits shows its marker and no rows.
  EXPECT_NE(none.body.find("id=\"no-hits\""), std::string::npos);
  EXPECT_TRUE(rows_of(none.body).empty());
}

// With 250 entries the first page holds the newest 100 (250 down to 151) and links to before=151;
// before=51 gives 50 down to 1 with no next link; order=rec from 101 gives 101 to 200 and a link
// from 201.
TEST_F(WebTest, EntriesPageInHundredsNewestFirstOrByRecord) {
  // The ids checked below assume records are numbered 1 to 250 in store order.
  for (int i = 1; i <= 250; ++i) Store("N" + std::to_string(i), "", "", "", "<Q1XYZ-0> X");
  Start();
  const Reply first = Fetch("/entries");
  EXPECT_NE(first.body.find("id=\"r250\""), std::string::npos);
  EXPECT_NE(first.body.find("id=\"r151\""), std::string::npos);
  EXPECT_EQ(first.body.find("id=\"r150\""), std::string::npos);
  EXPECT_LT(first.body.find("id=\"r250\""), first.body.find("id=\"r151\""));
  EXPECT_NE(first.body.find("href=\"/entries?before=151\""), std::string::npos);
  const Reply last = Fetch("/entries?before=51");
  EXPECT_NE(last.body.find("id=\"r50\""), std::string::npos);
  EXPECT_NE(last.body.find("id=\"r1\""), std::string::npos);
  EXPECT_EQ(last.body.find("id=\"next\""), std::string::npos);
  const Reply by_rec = Fetch("/entries?order=rec&from=101");
  EXPECT_LT(by_rec.body.find("id=\"r101\""), by_rec.body.find("id=\"r200\""));
  EXPECT_EQ(by_rec.body.find("id=\"r201\""), std::string::npos);
  EXPECT_NE(by_rec.body.find("from=201"), std::string::npos);
  // The configuration's labels head the columns.
  EXPECT_NE(first.body.find("<th>" + Html(Labels[1]) + "</th>"), std::string::npos);
}

// Stores markup, quotes, a formula-like value and PC-set letters, then checks that no page shows
// raw tags and that the CSV keeps each value without letting it act as a formula.
TEST_F(WebTest, HostileTextIsEscapedInPagesAndHarmlessInCsv) {
  const std::string pc = "M\x81LLER \xE1";  // ü and ß of the PC character set
  const int32_t r =
      Store("<SCRIPT>X</SCRIPT>", "\"Q\",A,B", "=1+2", pc, "<Q1XYZ-0> <img src=x onerror=alert(1)> 'A'");
  // A label with markup, checked escaped on the pages and verbatim in the CSV header row.
  Labels[2] = "<B>NAME";
  Start();
  // The search value %3CSCRIPT%3E decodes to <SCRIPT>, so the search page also echoes hostile
  // text.
  for (const std::string& path : {std::string("/"), std::string("/entries"), "/entry?n=" + std::to_string(r),
                                  std::string("/summary?f=1"), std::string("/search?f=1&v=%3CSCRIPT%3E*")}) {
    const Reply page = Fetch(path);
    ASSERT_EQ(page.status, 200) << path;
    EXPECT_EQ(page.body.find("<SCRIPT>"), std::string::npos) << path;
    EXPECT_EQ(page.body.find("<img"), std::string::npos) << path;
    EXPECT_EQ(page.body.find("<B>"), std::string::npos) << path;
  }
  const Reply entry = Fetch("/entry?n=" + std::to_string(r));
  EXPECT_NE(entry.body.find("&lt;SCRIPT&gt;X&lt;/SCRIPT&gt;"), std::string::npos);
  EXPECT_NE(entry.body.find("&quot;Q&quot;,A,B"), std::string::npos);
  EXPECT_NE(entry.body.find("M\xC3\xBCLLER \xC3\x9F"), std::string::npos);  // UTF-8 on the page
  // A value typed in the browser as UTF-8 finds the PC characters.
  EXPECT_NE(Fetch("/search?f=4&v=M%C3%BCLLER*").body.find("id=\"hits\">1<"), std::string::npos);
  // A search value is shown back escaped.
  const Reply typed = Fetch("/search?f=1&v=%22%3E%3Cscript%3E");
  EXPECT_EQ(typed.body.find("<script>"), std::string::npos);
  // The value attribute must hold the typed text fully escaped, so it cannot close the attribute.
  EXPECT_NE(typed.body.find("value=\"&quot;&gt;&lt;script&gt;\""), std::string::npos);

  const Reply csv = Fetch("/csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.headers.at("content-type"), "text/csv; charset=utf-8");
  // Two rows: the header of labels, then the one entry.
  const auto rows = PythonCsv(csv.body);
  ASSERT_EQ(rows.size(), 2u);
  // Column 4 is the second field, headed by Labels[2].
  EXPECT_EQ(rows[0][4], "<B>NAME");
  EXPECT_EQ(rows[1], ExpectedRow(r));
  // Column 5 is the third field, stored as "=1+2".
  EXPECT_EQ(rows[1][5], "'=1+2");                   // no formula
  EXPECT_EQ(rows[1][4], "\"Q\",A,B");               // quotes and commas round-trip
  EXPECT_EQ(rows[1][6], "M\xC3\xBCLLER \xC3\x9F");  // UTF-8
  EXPECT_EQ(rows[1][8], "Q1XYZ-0");                 // the entering call
}

// 300 entries cycle through ten values so each kind of cell appears in several fields; three are
// then deleted, and the export must list exactly what an all-records walk finds.
TEST_F(WebTest, CsvOfEveryEntryMatchesTheStore) {
  // A few hundred entries with values that need quoting, guarding and
  // translating, some deleted.
  const std::string values[] = {"PLAIN", "A,B", "\"Q\"", "-5", "+1", "@X", "=A1", "\x84\x94\x81", "", "X Y"};
  // The time is "1", two digits of i%60 and "0": i=5 gives "1050" and i=59 gives "1590"; the day
  // runs 1 to 28.
  for (int i = 0; i < 300; ++i)
    Store(values[i % 10], values[(i / 10) % 10], "F3-" + std::to_string(i), values[(i * 7) % 10],
          "<Q" + std::to_string(i % 9) + "ABC-0> MSG " + values[(i * 3) % 10], std::to_string(1 + i % 28),
          "1" + std::to_string(100 + i % 60).substr(1) + "0");
  for (int32_t gone : {5, 77, 300}) {
    // Deletes through the console's D command.
    Console("D " + std::to_string(gone));
  }
  Start();
  const Reply csv = Fetch("/csv");
  // The long export comes chunked and must end with its zero chunk.
  ASSERT_TRUE(csv.complete);
  EXPECT_EQ(csv.headers.at("transfer-encoding"), "chunked");
  const auto rows = PythonCsv(csv.body);
  std::vector<int32_t> stored;
  // Every stored record from 1 up, in the order the export rows are compared.
  EntryWalk all = EntryWalk::Records(1, std::numeric_limits<int32_t>::max());
  while (!all.Step(500, [&](int32_t r, const EntryRec&) { stored.push_back(r); })) {
  }
  // One header row plus one row per stored record.
  ASSERT_EQ(rows.size(), stored.size() + 1);
  EXPECT_EQ(rows[0].size(), 9u);
  EXPECT_EQ(rows[0][0], "Record");
  EXPECT_EQ(rows[0][8], "Call");
  for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(rows[i + 1], ExpectedRow(stored[i])) << i;
  // A search's export is its hits.
  const auto hits = PythonCsv(Fetch("/csv?f=1&v=A,B").body);
  std::vector<int32_t> want;
  // The exact walk for "A,B" gives the hits the search export must list.
  EntryWalk exact = EntryWalk::Exact(1, "A,B");
  while (!exact.Step(500, [&](int32_t r, const EntryRec&) { want.push_back(r); })) {
  }
  ASSERT_EQ(hits.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(hits[i + 1], ExpectedRow(want[i]));
}

// A slow reader takes only 40 000 bytes of a 3000-entry export while other requests are served and
// an entry is added; the export must still end complete and in record order.
TEST_F(WebTest, ALongExportKeepsItsPlaceWhileEntriesAreAddedAndSearched) {
  for (int i = 0; i < 3000; ++i)
    Store("K" + std::to_string(i % 50), "", "", "", "<Q1XYZ-0> FILLER TEXT OF AN ENTRY");
  Start();
  const int slow = Connect();
  Send(slow, Request("/csv"));
  // Read only the start, as a slow browser would, while others use the view.
  std::string raw;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Turn then Pull, so the server runs between reads; the 20 s bound ends the loop if the export
  // stalls.
  while (raw.size() < 40'000 && std::chrono::steady_clock::now() < until) {
    Turn();
    Pull(slow, &raw);
  }
  ASSERT_GE(raw.size(), 40'000u);
  EXPECT_EQ(Fetch("/search?f=1&v=K7").status, 200);
  EXPECT_EQ(Fetch("/summary?f=1").status, 200);
  // Stored while the export is paused, with a record number after 1 to 3000.
  const int32_t added = Store("LATE", "", "", "", "<Q1XYZ-0> ADDED");
  std::string rest = RunUntilClosed(slow);
  const Reply r = Parse(raw + rest);
  ASSERT_TRUE(r.complete);
  const auto rows = PythonCsv(r.body);
  ASSERT_EQ(rows.size(), 3002u);
  // rows[0] is the header, so rows[i] is record i for i from 1 to 3000; the 3002 rows are the
  // header, those 3000 and the late entry.
  for (int32_t i = 1; i <= 3000; ++i) ASSERT_EQ(rows[static_cast<std::size_t>(i)][0], std::to_string(i));
  EXPECT_EQ(rows[3001][0], std::to_string(added));  // ahead of its place: given
}

// Binding beyond loopback without a users file refuses to start and logs why; with one, every page
// needs a Basic login, and wrong ones are delayed, longer each time, and logged.
TEST_F(WebTest, AnAddressOtherThanLoopbackNeedsTheUsersFileAndALogin) {
  WebAddress = "0.0.0.0";
  StartWeb();
  // An empty URL means no view was started.
  EXPECT_EQ(WebUrl(), "");
  EXPECT_NE(RecentLogLines().back().text.find("needs USERSFILE"), std::string::npos);

  UsersFile = dir.path() + "/users";
  // Creates the users file with one hashed password; 0 means success.
  ASSERT_EQ(SetUserHash(UsersFile, "Q1ABC", HashPassword("secret")), 0);
  Start();
  EXPECT_EQ(Fetch("/").status, 401);
  EXPECT_NE(Fetch("/").headers["www-authenticate"].find("Basic"), std::string::npos);
  // A wrong login is answered late, and later each time, and logged.
  const int64_t before = Plat().poller->NowUs();
  EXPECT_EQ(Fetch("/", Basic("Q1ABC", "wrong")).status, 401);
  const int64_t first = Plat().poller->NowUs() - before;
  EXPECT_GE(first, kWebFailDelayUs);
  EXPECT_NE(RecentLogLines().back().text.find("wrong login of Q1ABC from 127.0.0.1"), std::string::npos);
  const int64_t again_at = Plat().poller->NowUs();
  EXPECT_EQ(Fetch("/", Basic("NOBODY", "secret")).status, 401);
  // The second failure waits at least twice the base delay.
  EXPECT_GE(Plat().poller->NowUs() - again_at, 2 * kWebFailDelayUs);
  // The right one opens every page.
  EXPECT_EQ(Fetch("/", Basic("q1abc", "secret")).status, 200);
  EXPECT_EQ(Fetch("/csv", Basic("Q1ABC", "secret")).status, 200);
}

// Checks that an oversized request, connections beyond the cap and a port already taken are each
// refused while the running server keeps working.
TEST_F(WebTest, OversizedRequestsTooManyConnectionsAndATakenPortAreRefused) {
  Start();
  // Headers beyond the request memory: refused, the server serves on.
  const int h = Connect();
  // A single header as long as the request memory overflows what the server keeps for one request.
  Send(h, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Big: " + std::string(kHttpRequestMemory, 'a') +
              "\r\n\r\n");
  const Reply big = Parse(RunUntilClosed(h));
  // Any status but 200 passes, including 0 from a reply that does not parse.
  EXPECT_NE(big.status, 200);
  EXPECT_EQ(Fetch("/").status, 200);
  // Connections beyond the cap wait in the kernel's queue, unanswered; the
  // ones held are served, and once they go the waiting one is taken.
  std::vector<int> held;
  // Fills every connection slot; the turns let the server accept them all.
  for (unsigned i = 0; i < kHttpConnections; ++i) held.push_back(Connect());
  for (int i = 0; i < 20; ++i) Turn();
  const int extra = Connect();
  Send(extra, Request("/"));
  std::string early;
  // 50 turns after the extra request is sent: nothing may come back while every slot is held.
  for (int i = 0; i < 50; ++i) {
    Turn();
    Pull(extra, &early);
  }
  EXPECT_EQ(early, "");
  // Serving one held request and closing the rest frees slots; the waiting connection is then
  // accepted and its request, already sent, is answered.
  Send(held[0], Request("/"));
  EXPECT_EQ(Parse(RunUntilClosed(held[0])).status, 200);
  for (std::size_t i = 1; i < held.size(); ++i) Plat().network->Close(held[i]);
  // Bytes pulled while waiting are joined in front so none of the reply is lost.
  EXPECT_EQ(Parse(early + RunUntilClosed(extra)).status, 200);
  // A second view on the same port gives a warning and no view.
  std::unique_ptr<HttpServer> other = MakeLinuxHttpServer();
  std::string error;
  // Same address and port while the view holds them: Start must fail and fill error.
  EXPECT_FALSE(other->Start(
      "127.0.0.1", http_->Port(), [](const HttpRequest&) { return HttpAnswer{}; }, &error));
  EXPECT_FALSE(error.empty());
}

// CsvCell quotes cells holding commas or quotes, doubling inner quotes, guards a leading =, +, -
// or @ with a quote before quoting, and converts the PC set to UTF-8; only the first character is
// guarded, as A=B shows.
TEST(WebTextTest, CellsAndMessages) {
  struct {
    std::string pc, cell;
  } cells[] = {
      {"PLAIN", "PLAIN"},
      {"A,B", "\"A,B\""},
      {"SAY \"HI\"", "\"SAY \"\"HI\"\"\""},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@A", "'@A"},
      {"=A,B", "\"'=A,B\""},
      {"\x81", "\xC3\xBC"},
      {"", ""},
      {"A=B", "A=B"},
  };
  for (const auto& c : cells) EXPECT_EQ(CsvCell(c.pc), c.cell) << c.pc;
  // Html escapes all five of <, >, ", ' and &.
  EXPECT_EQ(Html("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  // HtmlUtf8 turns a byte that is not valid UTF-8 into U+FFFD and escapes the rest.
  EXPECT_EQ(HtmlUtf8("a\xFF<"), "a\xEF\xBF\xBD&lt;");
  struct {
    std::string message, call, text;
  } messages[] = {
      {"<Q1ABC-0> HELLO", "Q1ABC-0", "HELLO"},
      {"<SYSOP> X", "SYSOP", "X"},
      {"NO CALL", "", "NO CALL"},
      {"<B>BOLD", "B", "BOLD"},
      {"<> X", "", "<> X"},
      {"<A LONG THING> X", "", "<A LONG THING> X"},
  };
  // SplitMessage takes a leading <CALL> whose call is non-empty and has no spaces as the call, and
  // the text after it, less one following space, as the text; "<>" or a call with spaces leaves
  // the whole message as text.
  for (const auto& m : messages) {
    const MessageParts p = SplitMessage(m.message);
    EXPECT_EQ(p.call, m.call) << m.message;
    EXPECT_EQ(p.text, m.text) << m.message;
  }
}

TEST(WebSettingTest, TheWebKeywordTakesAnAddressAndPortOrOff) {
  struct {
    std::string arg;
    bool ok, on;
    std::string address;
    int port;
  } cases[] = {
      {"8080", true, true, "127.0.0.1", 8080},
      {"0.0.0.0:80", true, true, "0.0.0.0", 80},
      {"[::1]:8081", true, true, "::1", 8081},
      {"OFF", true, false, "", 0},
      {"", false, true, "", 0},
      {"99999", false, true, "", 0},
      {"::1:80", false, true, "", 0},
      {"HOST:80", false, true, "", 0},
      {"1.2.3.4:", false, true, "", 0},
      {"80X", false, true, "", 0},
  };
  for (const auto& c : cases) {
    WebOn = true;
    WebAddress = "127.0.0.1";
    WebPort = 8080;
    EXPECT_EQ(ParseWebSetting(c.arg), c.ok) << c.arg;
    EXPECT_EQ(WebOn, c.on) << c.arg;
    if (c.ok && c.on) {
      EXPECT_EQ(WebAddress, c.address) << c.arg;
      EXPECT_EQ(WebPort, c.port) << c.arg;
    }
  }
}

}  // namespace
}  // namespace vorn
