// EXPORT writes every entry as a text line; IMPORT and RAWIMPORT feed the
// lines of a file to the command interpreter as if the sysop typed them.
//
// A file that cannot be created, written or read is answered with its name
// and the reason; an import file that cannot be read changes nothing.  The
// journal remark of an import is written at its end, and says the file was
// imported only when the whole file was; an import stopped early (a stop
// request, a read error) leaves a remark that says where it stopped.
#include "entries/transfer.h"

#include <vector>

#include "commands/interpreter.h"
#include "commands/reply.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "core/line_file.h"
#include "entries/journal.h"
#include "platform/platform.h"
#include "store/datafile.h"

namespace vorn {

BText<4> ImportDay;
BText<4> ImportTime;
Text TransferName;

namespace {

// Import lines between two updates of the progress figure.
constexpr int32_t kProgressStep = 500;

// The file name of an EXPORT, IMPORT or RAWIMPORT line: everything after
// the first blank, leading blanks removed.
std::string FileNameOf(const std::string& line) {
  std::size_t blank = line.find(' ');
  std::string name = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  TrimLeft(name);
  return name;
}

// "Import n/total" on the status row (the box line of row 2 when there is
// none), over the call-sign column; the cells it covers are put back at the
// end.
class ImportProgress {
 public:
  explicit ImportProgress(int32_t total) : total_(total) {
    Screen& s = *Plat().screen;
    row_ = (ShownIntf > 0 && !TNCOFF) ? IntfTable[ShownIntf].MaxUsers + 3 : 2;
    if (row_ < 2 || row_ > Screen::kRows) row_ = 2;
    for (int x = kCol; x < kCol + kWidth; ++x) saved_.push_back(s.At(x, row_));
    Show(0);
  }
  ~ImportProgress() {
    Screen& s = *Plat().screen;
    uint8_t attr = s.TextAttr();
    WithFullScreen([&] {
      for (int i = 0; i < kWidth; ++i) {
        s.SetTextAttr(saved_[i].attr);
        s.Write(std::string(1, static_cast<char>(saved_[i].ch)));
      }
    });
    s.SetTextAttr(attr);
  }
  void Show(int32_t done) {
    std::string text = " Import " + NumStr(done) + "/" + NumStr(total_) + " ";
    text.resize(kWidth, ' ');
    WithFullScreen([&] { Plat().screen->Write(text); });
    // A pause of no length lets the terminal console draw the screen.  The
    // keyboard is left alone: what is typed meanwhile (in batch mode the
    // next lines and the end of the input) comes after the import.
    Plat().clock->Delay(0);
  }

 private:
  static constexpr int kCol = 20;
  static constexpr int kWidth = 22;

  // Runs `write` at (kCol, row_) of the whole screen and puts the window
  // and the cursor back.
  template <typename F>
  void WithFullScreen(F write) {
    Screen& s = *Plat().screen;
    int x1 = s.WinLeft(), y1 = s.WinTop(), x2 = s.WinRight(), y2 = s.WinBottom();
    int cx = s.WhereX(), cy = s.WhereY();
    s.Window(1, 1, Screen::kCols, Screen::kRows);
    s.GotoXY(kCol, row_);
    write();
    s.Window(x1, y1, x2, y2);
    s.GotoXY(cx, cy);
  }

  int32_t total_;
  int row_ = 2;
  std::vector<Screen::Cell> saved_;
};

// When the import began, for its journal remark: "HHMM on D".
std::string ImportStarted;

void EndImport() {
  Importing = false;
  RawImport = false;
}

// The journal remark of an import, written when the import ends: one that
// says the file was imported only when every line of it was read, another
// that says where it stopped otherwise.
void ImportRemark(const std::string& name, bool whole, int32_t lines) {
  const std::string kind = RawImport ? "raw file" : "file";
  std::string remark = whole ? "Imported " + kind + ": " + name + " at " + ImportStarted
                             : "Import of " + kind + " " + name + " stopped after line " + NumStr(lines) +
                                   ", begun at " + ImportStarted;
  AppendJournalLine(std::string(1, CommentChar) + remark);
}

}  // namespace

std::string ExportLine(const EntryRec& e) {
  return e.Day + "," + e.Time + "," + e.Field1 + "," + e.Field2 + "," + e.Field3 + "," + e.Field4 + "," +
         e.Message;
}

void ExportCommand(std::string line) {
  if (Importing) return;
  std::string name = FileNameOf(line);
  TransferName = name;
  LineWriter out;
  int code = out.Create(name);
  if (code != 0) {
    Reply("Cannot create export file " + name + ": " + IoErrorText(code));
    return;
  }
  int32_t last = RecordCount(DatF) - 1;
  EntryRec e;
  for (int32_t recno = 1; recno <= last && out.Error() == 0; ++recno) {
    GetEntry(recno, e);
    if (e.Status == 0) out.WriteLine(ExportLine(e));
  }
  code = out.Close();
  if (code != 0) {
    Reply("Cannot write export file " + name + ": " + IoErrorText(code) + " - the file is incomplete.");
    return;
  }
  Reply("Data exported to file " + name);
}

void ImportCommand(std::string line, bool raw) {
  if (Importing) return;
  std::string name = FileNameOf(line);
  TransferName = name;
  LineReader probe;
  int code = probe.Open(name);
  probe.Close();
  if (code == 2 || code == 3) {
    Reply("File not found.");
    return;
  }
  if (code != 0) {
    Reply("Cannot read import file " + name + ": " + IoErrorText(code));
    return;
  }
  DTJ();
  ImportStarted = TimeHHMM() + " on " + DayText();
  Importing = true;
  RawImport = raw;
}

void ImportFile() {
  if (!Importing) return;
  const std::string name = TransferName;
  LineReader in;
  std::string line;
  // A first pass counts the lines for the progress figure.
  int32_t total = 0;
  int code = in.Open(name);
  if (code == 0) {
    while (in.ReadLine(line)) ++total;
    code = in.Error();
    in.Close();
  }
  if (code == 0) code = in.Open(name);
  if (code != 0) {
    Reply("Cannot read import file " + name + ": " + IoErrorText(code));
    EndImport();
    return;
  }

  int16_t saved_chan = CurChan;
  int32_t done = 0;
  bool stopped = false;
  {
    ImportProgress progress(total);
    while (in.ReadLine(line)) {
      ++done;
      if (done % kProgressStep == 0) progress.Show(done);
      if (!line.empty() && line[0] == CommentChar) continue;
      InputLine = line;
      if (RawImport) {
        ImportDay = DayText();
        ImportTime = TimeHHMM();
      } else {
        std::string rest = InputLine;
        ImportDay = NextField(rest);
        ImportTime = NextField(rest);
        InputLine = rest;
        if (StrToNum(ImportDay) == -1) ImportDay = "00";
        if (StrToNum(ImportTime) == -1) ImportTime = "0000";
      }
      CurChan = -1;
      ProcessLine(InputLine);
      // A stop asked from outside (a signal, the terminal closed) ends the
      // import here, so the shutdown that follows is not held up.
      if (Plat().process->StopRequested()) {
        stopped = true;
        break;
      }
    }
  }
  CurChan = saved_chan;
  code = in.Error();
  in.Close();
  // The entries of the import are on disk before its end is reported.
  SyncDatabase();
  ImportRemark(name, code == 0 && !stopped, done);
  if (code != 0)
    Reply("Error reading import file " + name + ": " + IoErrorText(code) + " - import stopped after line " +
          NumStr(done) + ".");
  else if (stopped)
    Reply("Import of " + name + " stopped after line " + NumStr(done) + ".");
  else
    Reply("File imported.");
  EndImport();
}

}  // namespace vorn
