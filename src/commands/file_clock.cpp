// GET and DIR on the public directory, and the date and time command.
//
// GET sends only regular files that lie directly in the public directory,
// the files DIR lists: a name that carries a drive, a directory separator
// or ".." is answered as not found (and the attempt is logged), and so is a
// symbolic link, a FIFO, a device or a directory there (the file layer's
// OpenMode::ReadRegular; logged too).  One GET sends at most the first
// kMaxGetBytes of a file; a longer one ends with a line that says where it
// was cut.  A file that fails to read part-way ends with a failure line
// instead of the completion line.  A file is a reply in steps (ReplyLines):
// it is read a few lines per polling pass.  The date and time command moves the
// program's clock, never the machine's, and only from the console; typed on
// a user channel it changes nothing, is logged for the sysop and is
// answered like any line that means nothing.
#include "commands/file_clock.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "commands/interpreter.h"
#include "commands/reply.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "core/line_file.h"
#include "entries/listing.h"
#include "platform/platform.h"

namespace vorn {

Text GetName;

namespace {

// What one GET sends at most: the first megabyte of the file.  At 1200
// baud that alone keeps the channel busy for two hours.
constexpr int64_t kMaxGetBytes = 1048576;

std::string ChannelLabel() { return std::string(1, CurRec().Letter) + NumStr(CurChan); }

// A name that stays inside the public directory.
bool PlainFileName(std::string_view name) {
  return name.find_first_of("\\/:") == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// The lines of a public file, then the closing line: a reply in steps
// that keeps the file open between them.  At most kMaxGetBytes are read.
class FileLines : public ReplyWalk {
 public:
  FileLines(std::unique_ptr<File> f, std::string name) : name_(std::move(name)) {
    reader_.Adopt(std::move(f), kMaxGetBytes);
  }
  bool Step(int budget, const LineOut& out) override {
    if (done_) return true;
    std::string text;
    for (int i = 0; i < budget; ++i) {
      if (reader_.ReadLine(text)) {
        out(text);
        continue;
      }
      done_ = true;
      if (reader_.Error() != 0) {
        // Not "complete": the receiver must know the file was cut short.
        std::string failed =
            "Get " + name_ + " failed: " + DosErrorText(static_cast<int16_t>(reader_.Error()));
        LogLine(failed);
        if (CurChan != -1) out(failed);
      } else if (reader_.Cut()) {
        out("Get " + name_ + " cut: only the first " + NumStr(kMaxGetBytes) + " bytes are sent.");
      } else {
        out("Get " + name_ + " complete.");
      }
      reader_.Close();
      break;
    }
    return done_;
  }

 private:
  LineReader reader_;
  std::string name_;
  bool done_ = false;
};

}  // namespace

void GetCommand(std::string line) {
  if (PublicPath.empty()) {
    Reply("Get filename disabled by sysop.");
    return;
  }
  std::size_t blank = line.find(' ');
  std::string name = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  TrimLeft(name);
  GetName = PublicPath + name;
  if (!PlainFileName(name)) {
    std::string from = CurChan >= 1 ? " from channel " + ChannelLabel() : std::string();
    LogLine("GET of " + GetName + from + " refused: not a plain file name.");
    Reply("File name " + GetName + " not found.");
    return;
  }
  std::unique_ptr<File> f;
  int code = Plat().files->Open(GetName, OpenMode::ReadRegular, &f);
  if (code != 0) {
    if (code == 5) {
      std::string from = CurChan >= 1 ? " from channel " + ChannelLabel() : std::string();
      LogLine("GET of " + GetName + from + " refused: not a regular file of the public directory.");
    }
    Reply("File name " + GetName + " not found.");
    return;
  }
  if (CurChan >= 1) LogLine("Channel " + ChannelLabel() + " getting " + GetName);
  ReplyLines(std::make_unique<FileLines>(std::move(f), GetName.str()));
}

void DirCommand(std::string) {
  if (PublicPath.empty()) {
    Reply("Public directory disabled by sysop.");
    return;
  }
  if (CurChan >= 1) LogLine("Channel " + ChannelLabel() + " used DIR cmd");
  Reply("Directory of " + PublicPath);
  ListPublicDir(PublicPath);
}

void ListPublicDir(std::string_view prefix) {
  std::vector<DirEntry> files;
  if (Plat().files->ListFiles(prefix, &files) != 0) files.clear();
  if (files.empty()) {
    Reply("No files in subdirectory.");
    return;
  }
  for (const DirEntry& f : files) {
    // Names are shown as the DOS directory shows them: upper case, cut
    // before the first character outside blank..Z, at most 12 characters.
    std::string shown;
    for (char c : Upper(f.name)) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 32 || u > 90 || shown.size() >= 12) break;
      shown.push_back(c);
    }
    Reply(shown + RepeatChar(' ', 20 - static_cast<int>(shown.size())) + NumStr(f.size));
  }
  Reply("Directory listing complete.");
}

bool DateTimeCommand(std::string line) {
  if (line.empty() || line[0] != SysopMarker) return false;
  std::string rest = line.substr(1);
  UpperStr(rest);
  TrimLeft(rest);
  LogLine(SysopMarker + rest);
  if (CurChan != -1) {
    LogLine("Channel " + ChannelLabel() + " tried the sysop command to set date and time: refused.");
    Reply("Input ignored.");
    return true;
  }
  if (NextWord(rest) != "D") return true;
  int numbers[5];
  for (int& v : numbers) v = StrToNum(NextWord(rest));
  const int year = numbers[0], month = numbers[1], day = numbers[2], hour = numbers[3], minute = numbers[4];
  bool ok = false;
  SetDosDate(day, month, year, ok);
  Reply(ok ? "Date now is " + DayText() + "." : std::string("Errors in date."));
  SetDosTime(hour, minute, 0, 0, ok);
  Reply(ok ? "Time now is " + TimeHHMM() + "." : std::string("Errors in time."));
  LogLine("Channel " + NumStr(CurChan) + " issued sysop command to set date and time.");
  return true;
}

}  // namespace vorn
