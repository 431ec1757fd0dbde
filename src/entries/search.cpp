// Searches and summaries walk a field's index in key order: equal keys come
// in record-number order, the empty value first.  A search reads one data
// record per hit; a summary reads none.  Nothing is collected in memory:
// every line goes out once made.  A walk whose reply is cut short (the
// station gone, the program stopping) ends where it is.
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

// The lines of an exact or prefix search.
class SearchLines : public ReplyWalk {
 public:
  SearchLines(bool exact, int n, std::string value)
      : exact_(exact),
        n_(n),
        value_(value),
        walk_(exact ? EntryWalk::Exact(n, std::move(value)) : EntryWalk::Prefix(n, std::move(value))) {}

  bool Step(int budget, const LineOut& out) override {
    if (done_) return true;
    if (!started_) {
      started_ = true;
      if (!walk_.Start()) {
        out(TimeHHMM() + (exact_ ? ": Value " : ": Value starting with ") + Quoted(value_) + " for " +
            Labels[n_] + " not found.");
        return done_ = true;
      }
      out(LF + std::string(exact_ ? "Exact Search for value " : "Search for values starting with ") +
          Quoted(value_) + " in " + Labels[n_] + CR);
      out(HeaderLine());
    }
    if (walk_.Step(budget, [&](int32_t recno, const EntryRec& e) {
          ++hits_;
          out(FormatEntryLine(recno, e));
        })) {
      out("VORN/Data search done at " + TimeHHMM() + ", " + NumStr(hits_) + " hits." + LF);
      done_ = true;
    }
    return done_;
  }

 private:
  bool exact_;
  int n_;
  std::string value_;
  EntryWalk walk_;
  bool started_ = false, done_ = false;
  int32_t hits_ = 0;
};

// " " + the value, blanks up to 22 characters, ": " and the count
// right-aligned in 6; cut to 40.
std::string SummaryLine(std::string_view value, int32_t count) {
  std::string line = " " + std::string(value);
  if (value.size() <= KeyLimit) line.resize(22, ' ');
  line += ": " + FormatNum(count, 6, 0);
  if (line.size() > 40) line.resize(40);
  return line;
}

class SummaryLines : public ReplyWalk {
 public:
  explicit SummaryLines(int n) : n_(n), walk_(n) {}

  bool Step(int budget, const LineOut& out) override {
    if (done_) return true;
    if (!started_) {
      started_ = true;
      if (RecordsInUse(DatF) == 0) {
        out("Database empty.");
        return done_ = true;
      }
      out("Database summary for " + Labels[n_] + " at " + TimeHHMM());
    }
    if (walk_.Step(budget, [&](std::string_view value, int32_t count) {
          out(SummaryLine(value, count));
          ++distinct_;
        })) {
      out("VORN/Data done at " + TimeHHMM() + ", found " + NumStr(distinct_) +
          " distinct values, entire DB has " + NumStr(RecordsInUse(DatF)) + " records.");
      done_ = true;
    }
    return done_;
  }

 private:
  int n_;
  SummaryWalk walk_;
  bool started_ = false, done_ = false;
  int32_t distinct_ = 0;
};

}  // namespace

std::unique_ptr<ReplyWalk> StartExactSearch(int n, std::string value) {
  // The index holds at most 20 characters of a field: a longer value is
  // looked up by its first 20.
  if (value.size() > KeyLimit) value.resize(KeyLimit);
  return std::make_unique<SearchLines>(true, n, std::move(value));
}

std::unique_ptr<ReplyWalk> StartPrefixSearch(int n, std::string prefix) {
  return std::make_unique<SearchLines>(false, n, std::move(prefix));
}

std::unique_ptr<ReplyWalk> StartSummary(int n) { return std::make_unique<SummaryLines>(n); }

void ExactSearch(int n, std::string value) { ReplyLines(StartExactSearch(n, std::move(value))); }

void PrefixSearch(int n, std::string prefix) { ReplyLines(StartPrefixSearch(n, std::move(prefix))); }

void SummarizeField(int n) { ReplyLines(StartSummary(n)); }

bool ReportSummary(int n) {
  if (!WriteReportLine("VORN/Data summary on " + Labels[n] + " at " + TimeHHMM())) return false;
  // The report stops at the first failed write.
  bool ok = true;
  SummaryWalk walk(n);
  while (ok && !walk.Step(4096, [&](std::string_view value, int32_t count) {
    if (ok) ok = WriteReportLine(" " + std::string(value) + " : " + NumStr(count));
  })) {
  }
  return ok;
}

}  // namespace vorn
