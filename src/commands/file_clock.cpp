// GET and DIR on the public directory, and the date and time command.
//
// GET sends only regular files that lie directly in the public directory,
// the files DIR lists: a name that carries a drive, a directory separator
// or ".." is answered as not found (and the attempt is logged), and so is a
// symbolic link, a FIFO, a device or a directory there (the file layer's
// OpenMode::ReadRegular; logged too).  One GET sends at most the first
// kMaxGetBytes of a file; a longer one ends with a line that says where it
// was cut.  A file that fails to read part-way ends with a failure line
// instead of the completion line.  The date and time command moves the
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
#include "entries/listing.h"
#include "platform/platform.h"

namespace vorn {

Text GetName;

namespace {

constexpr std::size_t LineLimit = 255;
constexpr std::size_t ChunkSize = 4096;
// What one GET sends at most: the first megabyte of the file.  At 1200
// baud that alone keeps the channel busy for two hours.
constexpr int64_t kMaxGetBytes = 1048576;

std::string ChannelLabel() { return std::string(1, CurRec().Letter) + NumStr(CurChan); }

// A name that stays inside the public directory.
bool PlainFileName(std::string_view name) {
  return name.find_first_of("\\/:") == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// Reads a text file line by line: a line ends at LF, a CR before it is
// dropped, and a line longer than 255 characters is read as its first 255
// (the rest of it is skipped).
class TextReader {
 public:
  TextReader(std::unique_ptr<File> f, int64_t limit) : file_(std::move(f)), limit_(limit) {}
  int error() const { return error_; }
  // The file goes on beyond the bytes the reader may take.
  bool cut() const { return cut_; }
  ~TextReader() {
    if (file_) file_->Close();
  }
  // False at the end of the file or on a read error (then error() tells).
  bool Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ == buf_.size() && !Fill()) {
        if (!line.empty() && line.back() == CR) line.pop_back();
        if (line.size() > LineLimit) line.resize(LineLimit);
        return any;
      }
      char c = buf_[pos_++];
      any = true;
      if (c == LF) {
        if (!line.empty() && line.back() == CR) line.pop_back();
        if (line.size() > LineLimit) line.resize(LineLimit);
        return true;
      }
      // Keep one character beyond the limit so a CR ending a long line can
      // still be recognised; anything more is dropped.
      if (line.size() <= LineLimit) line.push_back(c);
    }
  }

 private:
  bool Fill() {
    if (offset_ >= limit_) {
      // One byte more tells whether the file goes on.
      char probe = 0;
      std::size_t got = 0;
      cut_ = cut_ || (file_->ReadAt(offset_, &probe, 1, &got) == 0 && got == 1);
      buf_.clear();
      pos_ = 0;
      return false;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(ChunkSize, limit_ - offset_));
    buf_.resize(want);
    std::size_t done = 0;
    int code = file_->ReadAt(offset_, buf_.data(), want, &done);
    if (code != 0) error_ = code;
    buf_.resize(code == 0 ? done : 0);
    offset_ += static_cast<int64_t>(buf_.size());
    pos_ = 0;
    return !buf_.empty();
  }

  std::unique_ptr<File> file_;
  int64_t limit_;
  bool cut_ = false;
  int error_ = 0;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  int64_t offset_ = 0;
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
  TextReader reader(std::move(f), kMaxGetBytes);
  std::string text;
  while (reader.Next(text)) {
    if (ReplyCutShort()) return;  // nobody gets the rest, or the program stops
    Reply(text);
  }
  if (reader.error() != 0) {
    // Not "complete": the receiver must know the file was cut short.
    std::string failed = "Get " + GetName + " failed: " + DosErrorText(static_cast<int16_t>(reader.error()));
    LogLine(failed);
    if (CurChan != -1) Reply(failed);
    return;
  }
  if (reader.cut()) {
    Reply("Get " + GetName + " cut: only the first " + NumStr(kMaxGetBytes) + " bytes are sent.");
    return;
  }
  Reply("Get " + GetName + " complete.");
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
