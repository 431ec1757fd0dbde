/*
 * Reads and writes CR LF text files through the platform's File objects, addressing every transfer
 * by an absolute offset kept in offset_. LineReader fills a 64 KiB buffer with Fill and splits it
 * into lines in ReadLine; it can stop at a byte limit set by Adopt and then records whether the
 * file continues. LineWriter collects lines in a buffer and writes them in 64 KiB blocks; it keeps
 * its first error, and later writes and Close report that error. Each class owns its file through
 * a unique_ptr, and Close resets all state, so an object can be reused.
 */
#include "core/line_file.h"

#include <algorithm>

namespace vorn {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr char kCtrlZ = 26;
}  // namespace

// ------------------------------------------------------------- LineReader

int LineReader::Open(std::string_view dos_name) {
  // Closing first clears the previous file's buffer, line-end state and any byte limit, so a
  // reopened reader has no limit.
  Close();
  error_ = Plat().files->Open(dos_name, OpenMode::Read, &file_);
  if (error_ != 0) file_.reset();
  return error_;
}

void LineReader::Adopt(std::unique_ptr<File> file, int64_t limit) {
  Close();
  error_ = 0;
  file_ = std::move(file);
  limit_ = limit;
}

void LineReader::Close() {
  if (file_) file_->Close();
  file_.reset();
  buf_.clear();
  pos_ = 0;
  offset_ = 0;
  eof_ = false;
  skip_lf_ = false;
  limit_ = -1;
  cut_ = false;
}

bool LineReader::Fill() {
  if (eof_ || !file_) return false;
  // At the limit, one probe byte is read. For example, with a limit of 100 on a 150-byte file,
  // Cut() becomes true. Setting eof_ stops any further reads.
  if (limit_ >= 0 && offset_ >= limit_) {
    // One byte more tells whether the file goes on.
    char probe = 0;
    std::size_t got = 0;
    cut_ = file_->ReadAt(offset_, &probe, 1, &got) == 0 && got == 1;
    eof_ = true;
    buf_.clear();
    pos_ = 0;
    return false;
  }
  std::size_t want = kReadChunk;
  // The request is capped to the bytes left before the limit, so no read goes past it.
  if (limit_ >= 0)
    want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(want), limit_ - offset_));
  buf_.resize(want);
  std::size_t done = 0;
  int code = file_->ReadAt(offset_, buf_.data(), buf_.size(), &done);
  // A failed read is recorded in error_ and its partial data discarded, and ReadLine then returns
  // false.
  if (code != 0) {
    error_ = code;
    eof_ = true;
    done = 0;
  }
  buf_.resize(done);
  pos_ = 0;
  offset_ += static_cast<int64_t>(done);
  if (done == 0) eof_ = true;
  return done > 0;
}

bool LineReader::ReadLine(std::string& line, std::size_t max_len) {
  line.clear();
  if (!file_ || error_ != 0) return false;
  bool any = false;  // something of this line was seen (an empty line counts)
  for (;;) {
    // At the end of the data, a last line without a line end is still returned. An empty file, or
    // one that ends with a line end, gives false.
    if (pos_ >= buf_.size() && !Fill()) return any && error_ == 0;
    char c = buf_[pos_];
    // skip_lf_ survives between calls and across chunk boundaries, so a CR at the end of one chunk
    // and an LF at the start of the next form one line end.
    if (skip_lf_) {
      skip_lf_ = false;
      if (c == '\n') {
        ++pos_;
        continue;
      }
    }
    // Nothing after Ctrl-Z is read, but the characters gathered before it are still returned as a
    // line.
    if (c == kCtrlZ) {
      eof_ = true;
      buf_.clear();
      pos_ = 0;
      return any;
    }
    ++pos_;
    if (c == '\n') return true;
    if (c == '\r') {
      skip_lf_ = true;
      return true;
    }
    any = true;
    // Characters beyond max_len are consumed but dropped, so the next call starts on the following
    // line.
    if (line.size() < max_len) line.push_back(c);
  }
}

// ------------------------------------------------------------- LineWriter

LineWriter::~LineWriter() {
  if (file_) Close();
}

int LineWriter::OpenAt(std::string_view dos_name, OpenMode mode) {
  if (file_) Close();
  buf_.clear();
  offset_ = 0;
  written_ = 0;
  error_ = Plat().files->Open(dos_name, mode, &file_);
  if (error_ != 0) {
    file_.reset();
    return error_;
  }
  // Writes go to absolute offsets, so appending starts at the current size. If the size cannot be
  // read, the file is closed and the error returned.
  if (mode == OpenMode::Append) {
    int64_t size = 0;
    error_ = file_->Size(&size);
    offset_ = size;
    if (error_ != 0) {
      file_->Close();
      file_.reset();
    }
  }
  return error_;
}

int LineWriter::Create(std::string_view dos_name) { return OpenAt(dos_name, OpenMode::Create); }

int LineWriter::Append(std::string_view dos_name) { return OpenAt(dos_name, OpenMode::Append); }

void LineWriter::WriteLine(std::string_view text) {
  if (!file_ || error_ != 0) return;
  buf_.append(text);
  buf_.push_back('\r');
  buf_.push_back('\n');
  if (buf_.size() >= kWriteChunk) Flush();
}

int LineWriter::Flush() {
  if (!file_ || error_ != 0 || buf_.empty()) return error_;
  std::size_t done = 0;
  int code = file_->WriteAt(offset_, buf_.data(), buf_.size(), &done);
  offset_ += static_cast<int64_t>(done);
  written_ += static_cast<int64_t>(done);
  // The buffer is emptied whether or not the write succeeded. written_ counts only the bytes that
  // were actually stored.
  if (code == 0 && done < buf_.size()) code = 101;
  buf_.clear();
  error_ = code;
  return error_;
}

int LineWriter::Close() {
  if (!file_) return error_;
  Flush();
  int code = file_->Close();
  // The close's own error is reported only when nothing failed earlier, so Close returns the first
  // error of the file's life.
  if (error_ == 0) error_ = code;
  file_.reset();
  return error_;
}

// ------------------------------------------------------------------ texts

std::string IoErrorText(int code) {
  // Codes not listed here give "error" followed by the number, for example "error 7".
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 100:
      return "Disk read error";
    case 101:
      return "Disk write error";
    case 103:
      return "File not open";
    case 150:
      return "Disk is write protected";
    case 152:
      return "Drive not ready";
    default:
      return "error " + std::to_string(code);
  }
}

}  // namespace vorn
