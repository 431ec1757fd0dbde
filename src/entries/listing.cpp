// The entry line, the list command and the report file written to one of
// the report drives A: and B:.  Reads DatF, Labels and Widths.
#include "entries/listing.h"

#include <algorithm>
#include <memory>

#include "commands/interpreter.h"
#include "commands/reply.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "entries/search.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// The report file while MakeReport runs; lines are appended at ReportEnd.
std::unique_ptr<File> ReportFile;
// Byte offset at which the next report line is written. It advances by the bytes a write actually
// reports, so after a short write it points just past the partial line. MakeReport sets it back to
// 0 for each new report.
int64_t ReportEnd = 0;

std::string Blanks(int n) { return RepeatChar(' ', n); }

std::string ListUsage() { return "List request invalid. Usage: \"l recno[,recno]\", recno>0."; }

// Entries are numbered 1 to RecordCount - 1, the same range ValidRecno accepts in entry input.
int32_t LastRecno() { return RecordCount(DatF) - 1; }

// Closes the report file; the error number of the close.
int CloseReport() {
  // With no report file open, 103 is returned, which DosErrorText gives as "File not open.". The
  // reset means any later WriteReportLine also fails with 103.
  int code = ReportFile ? ReportFile->Close() : 103;
  ReportFile.reset();
  return code;
}

}  // namespace

// Example: recno 42, day 15, time 1200 gives " 42    15/1200: ". Then come the four fields, each
// followed by a comma and blanks up to Widths[i], and then the message.
std::string FormatEntryLine(int32_t recno, const EntryRec& e) {
  std::string line = " ";
  std::string number = NumStr(recno);
  // Left-aligned in a column of 6.  Numbers of 6 digits or more keep one
  // blank too, or they would run into the day ("10000015/1200").
  line += number + Blanks(std::max(6 - static_cast<int>(number.size()), 1));
  line += e.Day + "/" + e.Time + ": ";
  for (int i = 1; i <= 4; ++i) {
    const BText<20>& f = e.Field(i);
    line += f + "," + Blanks(Widths[i] - static_cast<int>(f.size()));
  }
  line += e.Message;
  // The whole line is cut at 255 characters, so a long message loses its end.
  if (line.size() > 255) line.resize(255);
  return line;
}

void ReplyEntry(const EntryRec& e, int32_t recno) { Reply(FormatEntryLine(recno, e)); }

// e is filled even for a deleted record, so the caller can test Status afterwards, as ListCommand
// does for "Record marked as deleted.".
void ListRecord(int32_t recno, EntryRec& e) {
  GetEntry(recno, e);
  if (e.Status == 0) ReplyEntry(e, recno);
}

std::string HeaderLine() {
  // " Recno " is the leading blank plus the six-wide number column, and "DT/Time: " is as wide as
  // a two-digit day, "/", four-digit time and ": ". The labels are padded like fields, so the
  // header lines up with FormatEntryLine.
  std::string line = " Recno DT/Time: ";
  for (int i = 1; i <= 4; ++i)
    line += Labels[i] + "," + Blanks(Widths[i] - static_cast<int>(Labels[i].size()));
  line += Labels[5];
  return line;
}

void ListHeader() { Reply(HeaderLine()); }

namespace {

class ListLines : public ReplyWalk {
 public:
  ListLines(bool all, int32_t first, int32_t last) : all_(all), walk_(EntryWalk::Records(first, last)) {}

  // The first call writes the heading lines (with the file and in-use counts only for ALL). Each
  // call then hands its budget to the EntryWalk. Once the walk ends, "End of listing." follows,
  // and later calls return true without output.
  bool Step(int budget, const LineOut& out) override {
    if (done_) return true;
    if (!started_) {
      started_ = true;
      if (all_) {
        out("Records in DataFile VORNDATA.DAT at " + TimeHHMM() + " on " + DayText());
        out(NumStr(RecordsInUse(DatF)) + " Records in use");
      }
      out(HeaderLine());
    }
    if (walk_.Step(budget, [&](int32_t recno, const EntryRec& e) { out(FormatEntryLine(recno, e)); })) {
      out("End of listing.");
      done_ = true;
    }
    return done_;
  }

 private:
  bool all_;
  EntryWalk walk_;
  bool started_ = false, done_ = false;
};

}  // namespace

// INT32_MAX sets no upper limit of its own; the walk decides where the records end.
std::unique_ptr<ReplyWalk> StartListAll() { return std::make_unique<ListLines>(true, 1, INT32_MAX); }

std::unique_ptr<ReplyWalk> StartListRange(int32_t first, int32_t last) {
  return std::make_unique<ListLines>(false, first, last);
}

void ListCommand(std::string line) {
  // Skips the command letter and the character after it, so "L 5,9" leaves "5,9", giving first "5"
  // and rest "9".
  std::string rest = line.substr(2);
  TrimRight(rest);
  TrimLeft(rest);
  std::string first = NextField(rest);
  if (first.empty()) {
    Reply("List syntax is \"l all\" or \"l recno[,recno]\".");
    return;
  }
  EntryRec e;
  // Compared in upper case because lines reach the commands upper-cased.
  if (first == "ALL") {
    if (CurChan >= 1)
      LogLine("Channel " + std::string(1, CurRec().Letter) + NumStr(CurChan) + " issued LIST ALL command.");
    ReplyLines(StartListAll());
    return;
  }
  int32_t n = StrToLong(first);
  // With one number, -1 from StrToLong means it could not be read.
  if (rest.empty()) {
    if (n == -1) {
      Reply(ListUsage());
    } else if (n == 0 || n > LastRecno()) {
      Reply("Invalid recno for list request.");
    } else {
      ListHeader();
      ListRecord(n, e);
      if (e.Status != 0) Reply("Record marked as deleted.");
    }
    return;
  }
  if (n <= 0 || n > LastRecno()) {
    Reply(ListUsage());
    return;
  }
  int32_t m = StrToLong(NextField(rest));
  if (m <= 0) {
    Reply(ListUsage());
    return;
  }
  // A second number past the end is clamped. With 120 records, "L 100,500" lists 100 to 120.
  if (m > LastRecno()) m = LastRecno();
  if (m < n) {
    Reply("List request invalid. recno2 must be > recno1.");
    return;
  }
  ReplyLines(StartListRange(n, m));
}

bool MakeReport(char drive) {
  std::string name = "VRDT" + TimeHHMM() + ".RPT";
  char current = 0;
  std::string dir;
  int code = Plat().files->CurrentDir(&current, &dir);
  if (code != 0) {
    LogLine("Error on GetDir " + DosErrorText(static_cast<int16_t>(code)));
    return false;
  }
  // The requested drive is the current one, which the message says holds the database files. The
  // report is refused, and this refusal returns true, while the failures below return false.
  if (current == drive) {
    if (drive == 'A')
      LogLineHigh("Error:  Drive A: in use by database files. Use F8 to save to B:");
    else
      LogLineHigh("Error:  Drive B: in use by database files. Use F7 to save to A:");
    return true;
  }
  std::string path = std::string(1, drive) + ":" + name;
  LogLine("Writing VORN/Data report to " + path);
  // Drops any earlier report file and restarts the offset before the new file is created.
  ReportFile.reset();
  ReportEnd = 0;
  code = Plat().files->Open(path, OpenMode::Create, &ReportFile);
  if (code != 0) {
    ReportFile.reset();
    LogLineHigh("Error opening file " + path + " " + DosErrorText(static_cast<int16_t>(code)));
    return false;
  }
  for (int n = 1; n <= 4; ++n)
    if (!ReportSummary(n)) return false;
  // WriteReportLine closes the file itself on a failed write, so an early return here leaves no
  // file open.
  if (!ReportListing()) return false;
  code = CloseReport();
  if (code != 0) {
    LogLineHigh("Error closing file " + path + " " + DosErrorText(static_cast<int16_t>(code)));
    return false;
  }
  LogLine("VORN/Data report complete.");
  return true;
}

// Each line gets CR LF. For example, a 10-character text writes 12 bytes and ReportEnd grows by
// 12. On failure the error and the close are logged, the file is closed and false is returned.
bool WriteReportLine(std::string_view text) {
  std::string line(text);
  line += CR;
  line += LF;
  int code = 103;
  if (ReportFile) {
    std::size_t done = 0;
    code = ReportFile->WriteAt(ReportEnd, line.data(), line.size(), &done);
    ReportEnd += static_cast<int64_t>(done);
    // A short write is a full disk.
    if (code == 0 && done < line.size()) code = 101;
  }
  if (code == 0) return true;
  LogLineHigh("Error writing report file. " + DosErrorText(static_cast<int16_t>(code)));
  int close_code = CloseReport();
  LogLineHigh("Error closing file. " + DosErrorText(static_cast<int16_t>(close_code)));
  return false;
}

bool ReportListing() {
  if (!WriteReportLine("Records in DataFile VORNDATA.DAT at " + TimeHHMM() + " on " + DayText()))
    return false;
  if (!WriteReportLine(NumStr(RecordsInUse(DatF)) + " Records in use")) return false;
  // Unlike HeaderLine, the labels here are joined by commas without padding.
  if (!WriteReportLine(" Recno DT/Time: " + Labels[1] + "," + Labels[2] + "," + Labels[3] + "," + Labels[4] +
                       "," + Labels[5]))
    return false;
  // The report stops at the first failed write.
  bool ok = true;
  EntryWalk walk = EntryWalk::Records(1, INT32_MAX);
  // The loop runs in steps of 4096 until Step reports the end or a write fails. After a failure
  // the callback writes nothing more, and the loop stops after that step.
  while (ok && !walk.Step(4096, [&](int32_t recno, const EntryRec& e) {
    if (ok) ok = WriteReportLine(FormatEntryLine(recno, e));
  })) {
  }
  return ok && WriteReportLine("End of listing.");
}

std::string DosErrorText(int16_t number) {
  static const struct {
    int16_t number;
    const char* text;
  } kTexts[] = {
      {100, "Disk read error."},
      {101, "Disk write error."},
      {102, "File not assigned."},
      {103, "File not open."},
      {104, "File not open for input."},
      {105, "File not open for output."},
      {106, "Invalid numeric format."},
      {150, "Disk is write protected."},
      {151, "Unknown unit."},
      {152, "Drive not ready."},
      {153, "Unknown command."},
      {154, "CRC error in data."},
      {155, "Bad drive request structure length."},
      {156, "Disk seek error."},
      {157, "Unknown media type."},
      {158, "Sector not found."},
      {159, "Printer out of paper."},
      {160, "Device write fault."},
      {161, "Device read fault."},
      {162, "Hardware failure."},
      {163, "MODULE IEAXPSIM NOT FOUND"},
  };
  for (const auto& t : kTexts)
    if (t.number == number) return t.text;
  // Numbers not in the table get a generic text with the number itself.
  return "DOS reports error number " + NumStr(number);
}

}  // namespace vorn
