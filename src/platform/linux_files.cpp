// DOS file names on a Linux file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux.h"

namespace vorn {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool IsNulName(std::string_view n) {
  return EqualNoCase(n, "NUL") || EqualNoCase(n, "NUL:") || EqualNoCase(n, "\\DEV\\NUL");
}

int OpenErrno(int e, bool parent_missing) {
  switch (e) {
    case ENOENT:
      return parent_missing ? 3 : 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EROFS:
      return 150;
    case ENOSPC:
      return 101;
    default:
      return 5;
  }
}

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int ReadAt(int64_t offset, void* buf, std::size_t n, std::size_t* done) override {
    *done = 0;
    if (fd_ < 0) return 103;
    while (*done < n) {
      ssize_t r = ::pread(fd_, static_cast<char*>(buf) + *done, n - *done, offset + *done);
      if (r < 0) {
        if (errno == EINTR) continue;
        return 100;
      }
      if (r == 0) break;
      *done += static_cast<std::size_t>(r);
    }
    return 0;
  }
  int WriteAt(int64_t offset, const void* buf, std::size_t n, std::size_t* done) override {
    *done = 0;
    if (fd_ < 0) return 103;
    while (*done < n) {
      ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + *done, n - *done, offset + *done);
      if (r < 0) {
        if (errno == EINTR) continue;
        return 101;
      }
      if (r == 0) break;
      *done += static_cast<std::size_t>(r);
    }
    return 0;
  }
  int Size(int64_t* size) override {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 103;
    *size = st.st_size;
    return 0;
  }
  int Sync() override {
    if (fd_ < 0) return 103;
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) return 101;
    return 0;
  }
  int Close() override {
    if (fd_ < 0) return 103;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : 101;
  }
  const std::string& Name() const override { return name_; }

 private:
  int fd_;
  std::string name_;
};

class LinuxFileSystem : public FileSystem {
 public:
  int Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) override {
    std::string path;
    int code = Resolve(dos_name, &path);
    if (code != 0) return code;
    int flags = 0;
    switch (mode) {
      case OpenMode::Read:
        flags = O_RDONLY;
        break;
      case OpenMode::ReadWrite:
        flags = O_RDWR;
        break;
      case OpenMode::Create:
      case OpenMode::CreatePrivate:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        break;
      case OpenMode::Append:
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    }
    // Without blocking: a FIFO or a device without a partner must not hold
    // the program in open(); the transfers themselves block as usual.
    const bool secret = mode == OpenMode::CreatePrivate;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, secret ? 0600 : 0644);
    if (fd < 0) return OpenErrno(errno, ParentMissing(path));
    // A file that was there keeps its mode through O_TRUNC: set it.
    if (secret && ::fchmod(fd, 0600) != 0) {
      ::close(fd);
      return 5;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return 5;
    }
    *out = std::make_unique<PosixFile>(fd, std::string(dos_name));
    return 0;
  }

  bool Exists(std::string_view dos_name) override {
    std::unique_ptr<File> f;
    return Open(dos_name.substr(0, 80), OpenMode::Read, &f) == 0;
  }

  int FindDirectory(std::string_view dos_path) override {
    std::string path;
    int code = Resolve(dos_path, &path);
    if (code != 0) return code;
    if (path.empty()) return 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return 0;
    if (errno == ENOENT) return ParentMissing(path) ? 3 : 18;
    if (errno == ENOTDIR) return 3;
    return 5;
  }

  int ListFiles(std::string_view dos_prefix, std::vector<DirEntry>* out) override {
    out->clear();
    std::string path;
    int code = Resolve(dos_prefix, &path);
    if (code != 0) return code;
    if (path.empty()) path = ".";
    DIR* d = ::opendir(path.c_str());
    if (!d) return OpenErrno(errno, false);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;  // hidden, and the . and .. entries
      std::string full = path + "/" + e->d_name;
      struct stat st {};
      if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      out->push_back(DirEntry{e->d_name, static_cast<int64_t>(st.st_size)});
    }
    ::closedir(d);
    return 0;
  }

  int64_t FreeBytes() override {
    struct statvfs v {};
    if (::statvfs(".", &v) != 0) return -1;
    return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
  }

  int CurrentDir(char* drive, std::string* dir) override {
    *drive = 'C';
    struct stat cwd {};
    if (::stat(".", &cwd) != 0) return 152;
    for (int i = 0; i < 2; ++i) {
      if (drive_dir_[i].empty()) continue;
      struct stat st {};
      if (::stat(drive_dir_[i].c_str(), &st) == 0 && st.st_dev == cwd.st_dev && st.st_ino == cwd.st_ino)
        *drive = static_cast<char>('A' + i);
    }
    *dir = std::string(1, *drive) + ":\\";
    return 0;
  }

  int Remove(std::string_view dos_name) override {
    std::string path;
    int code = Resolve(dos_name, &path);
    if (code != 0) return code;
    if (::unlink(path.c_str()) != 0) return OpenErrno(errno, ParentMissing(path));
    return 0;
  }

  int Rename(std::string_view from, std::string_view to) override {
    std::string a, b;
    int code = Resolve(from, &a);
    if (code == 0) code = Resolve(to, &b);
    if (code != 0) return code;
    if (::rename(a.c_str(), b.c_str()) != 0) return OpenErrno(errno, ParentMissing(b));
    return 0;
  }

  int SyncDir(std::string_view dos_prefix) override {
    std::string path;
    int code = Resolve(dos_prefix, &path);
    if (code != 0) return code;
    if (path.empty()) path = ".";
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return OpenErrno(errno, false);
    int r = ::fsync(fd);
    ::close(fd);
    return r == 0 ? 0 : 101;
  }

  void SetDriveDir(char drive, const std::string& native_dir) override {
    if (drive >= 'a') drive = static_cast<char>(drive - 32);
    if (drive == 'A' || drive == 'B') drive_dir_[drive - 'A'] = native_dir;
  }

  std::string NativePath(std::string_view dos_name) override {
    std::string path;
    if (Resolve(dos_name, &path) != 0) return {};
    return path;
  }

 private:
  static bool ParentMissing(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return false;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
  }

  // Turns a DOS name into a native path; 152 when it names a report drive
  // that is not configured or whose directory is missing.
  int Resolve(std::string_view dos, std::string* out) {
    // A NUL character would cut the native name short and name another file.
    if (dos.find('\0') != std::string_view::npos) return 3;
    if (IsNulName(dos)) {
      *out = "/dev/null";
      return 0;
    }
    std::string name(dos);
    for (char& c : name)
      if (c == '\\') c = '/';
    std::string base;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
      char drive = name[0] >= 'a' ? static_cast<char>(name[0] - 32) : name[0];
      name.erase(0, 2);
      while (!name.empty() && name[0] == '/') name.erase(0, 1);
      if (drive == 'A' || drive == 'B') {
        const std::string& dir = drive_dir_[drive - 'A'];
        struct stat st {};
        if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 152;
        base = dir;
      }
    } else if (!name.empty() && name[0] == '/') {
      base = "/";
      while (!name.empty() && name[0] == '/') name.erase(0, 1);
    }
    *out = MatchCase(base, name);
    return 0;
  }

  // Follows the components of `rel` below `base`, matching existing entries
  // without regard to case; components that do not exist keep their case.
  static std::string MatchCase(const std::string& base, const std::string& rel) {
    std::string cur = base;
    bool exists = true;
    std::size_t i = 0;
    while (i <= rel.size()) {
      std::size_t j = rel.find('/', i);
      if (j == std::string::npos) j = rel.size();
      std::string comp = rel.substr(i, j - i);
      bool trailing = j == rel.size();
      i = j + 1;
      if (comp.empty()) {
        if (trailing) break;
        continue;
      }
      std::string dir = cur.empty() ? "." : cur;
      std::string chosen = comp;
      if (exists && comp != "." && comp != "..") {
        struct stat st {};
        std::string exact = Join(cur, comp);
        if (::stat(exact.c_str(), &st) != 0) {
          bool found = false;
          if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
              if (EqualNoCase(e->d_name, comp)) {
                chosen = e->d_name;
                found = true;
                break;
              }
            }
            ::closedir(d);
          }
          exists = found;
        }
      }
      cur = Join(cur, chosen);
      if (trailing) break;
    }
    return cur;
  }

  static std::string Join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
  }

  std::string drive_dir_[2];
};

}  // namespace

std::unique_ptr<FileSystem> MakeLinuxFileSystem() { return std::make_unique<LinuxFileSystem>(); }

}  // namespace vorn
