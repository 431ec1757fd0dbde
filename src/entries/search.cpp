// Searches and summaries walk a field's index in key order: equal keys come
// in record-number order, the empty value first.  A search reads one data
// record per hit; a summary reads none.  Nothing is collected in memory.
// A walk whose reply is cut short (the station gone, the program stopping)
// ends where it is, without its closing line.
#include "entries/search.h"

#include <cstdint>

#include "commands/reply.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "entries/database.h"
#include "entries/listing.h"

namespace vorn {

namespace {

constexpr std::size_t KeyLimit = 20;

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Replies the entry an index item points to.  An item whose record is
// outside the data file or not an entry (a damaged or stale index) is
// passed over; false then.
bool ReplyHit(int32_t recno) {
  if (recno < 1 || recno > RecordCount(DatF) - 1) return false;
  EntryRec e;
  GetEntry(recno, e);
  if (e.Status != 0) return false;
  ReplyEntry(e, recno);
  return true;
}

void SearchDone(int32_t hits) {
  Reply("VORN/Data search done at " + TimeHHMM() + ", " + NumStr(hits) + " hits." + LF);
}

}  // namespace

void ExactSearch(int n, std::string value) {
  // The index holds at most 20 characters of a field: a longer value is
  // looked up by its first 20.
  if (value.size() > KeyLimit) value.resize(KeyLimit);
  int32_t hits = 0;
  int32_t recno = 0;
  std::string key = value;
  FindOnField(n, recno, key);
  if (!StoreOK) {
    Reply(TimeHHMM() + ": Value " + Quoted(value) + " for " + Labels[n] + " not found.");
    return;
  }
  Reply(LF + std::string("Exact Search for value ") + Quoted(value) + " in " + Labels[n] + CR);
  ListHeader();
  do {
    if (ReplyCutShort()) return;
    if (ReplyHit(recno)) ++hits;
    NextOnField(n, recno, key);
  } while (StoreOK && key == value);
  SearchDone(hits);
}

void PrefixSearch(int n, std::string prefix) {
  int32_t hits = 0;
  int32_t recno = 0;
  std::string key = prefix;
  SearchOnField(n, recno, key);
  // A prefix longer than a key can be never matches; the index cut the
  // search key, so test against the prefix as given.
  if (!StoreOK || !std::string_view(key).starts_with(prefix)) {
    Reply(TimeHHMM() + ": Value starting with " + Quoted(prefix) + " for " + Labels[n] + " not found.");
    return;
  }
  Reply(LF + std::string("Search for values starting with ") + Quoted(prefix) + " in " + Labels[n] + CR);
  ListHeader();
  do {
    if (ReplyCutShort()) return;
    if (ReplyHit(recno)) ++hits;
    NextOnField(n, recno, key);
  } while (StoreOK && std::string_view(key).starts_with(prefix));
  SearchDone(hits);
}

void SummarizeField(int n) {
  if (RecordsInUse(DatF) == 0) {
    Reply("Database empty.");
    return;
  }
  Reply("Database summary for " + Labels[n] + " at " + TimeHHMM());
  int32_t distinct = 0;
  int32_t recno = 0;
  std::string key;
  ResetOnField(n);
  NextOnField(n, recno, key);
  while (StoreOK) {
    if (ReplyCutShort()) return;
    std::string value = key;
    int32_t count = 0;
    do {
      ++count;
      NextOnField(n, recno, key);
    } while (StoreOK && key == value);
    std::string line = " " + value;
    if (value.size() <= KeyLimit) line.resize(22, ' ');
    line += ": " + FormatNum(count, 6, 0);
    if (line.size() > 40) line.resize(40);
    Reply(line);
    ++distinct;
  }
  Reply("VORN/Data done at " + TimeHHMM() + ", found " + NumStr(distinct) +
        " distinct values, entire DB has " + NumStr(RecordsInUse(DatF)) + " records.");
}

bool ReportSummary(int n) {
  if (!WriteReportLine("VORN/Data summary on " + Labels[n] + " at " + TimeHHMM())) return false;
  int32_t recno = 0;
  std::string key;
  ResetOnField(n);
  NextOnField(n, recno, key);
  while (StoreOK) {
    std::string value = key;
    int32_t count = 0;
    do {
      ++count;
      NextOnField(n, recno, key);
    } while (StoreOK && key == value);
    if (!WriteReportLine(" " + value + " : " + NumStr(count))) return false;
  }
  return true;
}

}  // namespace vorn
