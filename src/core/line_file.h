// Text files of lines through the platform's file layer: the configuration
// file, the journal, export and import files.
//
// A line ends at CR LF, LF or a lone CR; a Ctrl-Z (26) ends the file, as in
// files written by DOS tools.  Lines are written with CR LF.  Errors are the
// file layer's codes (platform.h); nothing here writes to the console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vorn {

class LineReader {
 public:
  // 0, or the error code of the open.
  int Open(std::string_view dos_name);
  // Reads a file opened elsewhere (a public file opened as a regular file
  // only), at most `limit` bytes of it (-1: all).
  void Adopt(std::unique_ptr<File> file, int64_t limit = -1);
  // The file goes on beyond the bytes the reader may take.
  bool Cut() const { return cut_; }
  // The next line without its end, cut to `max_len` characters (the rest of
  // a longer line is skipped).  False at the end of the file and after an
  // error; Error() tells which.
  bool ReadLine(std::string& line, std::size_t max_len = 255);
  int Error() const { return error_; }
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  bool Fill();

  std::unique_ptr<File> file_;
  std::string buf_;
  std::size_t pos_ = 0;
  int64_t offset_ = 0;
  bool eof_ = false;
  bool skip_lf_ = false;  // the last line ended in CR: a LF behind it belongs to it
  int error_ = 0;
  int64_t limit_ = -1;
  bool cut_ = false;
};

class LineWriter {
 public:
  ~LineWriter();
  // A new (or truncated) file; 0 or the error code.
  int Create(std::string_view dos_name);
  // The end of an existing file, or a new one; 0 or the error code.
  int Append(std::string_view dos_name);
  // Queues the text and CR LF; writes when the buffer is full.  After the
  // first error nothing more is written; the error is kept for Close.  A
  // write that stores fewer bytes than given (a full disk) counts as the
  // write error 101.
  void WriteLine(std::string_view text);
  // Writes what is queued; 0 or the first error.
  int Flush();
  // Flushes and closes; 0 or the first error of the file's life.
  int Close();
  int Error() const { return error_; }
  // Bytes that reached the file.
  int64_t Written() const { return written_; }

 private:
  int OpenAt(std::string_view dos_name, OpenMode mode);

  std::unique_ptr<File> file_;
  std::string buf_;
  int64_t offset_ = 0;
  int64_t written_ = 0;
  int error_ = 0;
};

// A short reason for an error code of the file layer, without a full stop:
// "Path not found", "Access denied", "Disk write error", ...
std::string IoErrorText(int code);

}  // namespace vorn
