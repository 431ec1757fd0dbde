// The CSV export, made in parts between the loop's passes.
#include "web/csv.h"

#include "core/globals.h"
#include "web/text.h"

namespace vorn {

namespace {

// A streamed body: the first call to Next gives the header row, and each later call appends the
// rows of at most kCsvStepRecords records. The call on which the walk finishes still appends that
// step's rows and returns false.
class CsvBody : public HttpBody {
 public:
  explicit CsvBody(EntryWalk walk) : walk_(std::move(walk)) {}

  bool Next(std::string* out) override {
    if (!header_sent_) {
      header_sent_ = true;
      *out += CsvHeaderRow();
      return true;
    }
    const bool done =
        walk_.Step(kCsvStepRecords, [out](int32_t recno, const EntryRec& e) { *out += CsvRow(recno, e); });
    return !done;
  }

 private:
  EntryWalk walk_;
  bool header_sent_ = false;
};

}  // namespace

std::string CsvHeaderRow() {
  std::string row = "Record,Day,Time";
  // Labels 1 to 5 name the five columns after Time.
  for (int i = 1; i <= 5; ++i) row += "," + CsvCell(Labels[i]);
  row += ",Call\r\n";
  return row;
}

std::string CsvRow(int32_t recno, const EntryRec& e) {
  const MessageParts m = SplitMessage(e.Message);
  std::string row = std::to_string(recno) + "," + CsvCell(e.Day) + "," + CsvCell(e.Time);
  // Fields 1 to 4 come first, then the message split into its text and its call.
  for (int i = 1; i <= 4; ++i) row += "," + CsvCell(e.Field(i));
  row += "," + CsvCell(m.text) + "," + CsvCell(m.call) + "\r\n";
  return row;
}

std::unique_ptr<HttpBody> MakeCsvBody(EntryWalk walk) { return std::make_unique<CsvBody>(std::move(walk)); }

}  // namespace vorn
