// DOS file names on a Linux file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// ------------------------------------------------- reads from a mapping
//
// A file read at random in small pieces (PreferMappedReads: the record
// store's files) is read from a read-only shared mapping: the same page
// cache as pread, without a system call and a page-cache lookup per record.
// Writes still go through pwrite, which the mapping sees at once.  A copy
// out of the mapping runs under a guard: should the file have shrunk under
// the mapping (another program truncated it) or a page fail to read (a disk
// error), the fault (SIGBUS) ends the copy instead of the program; the
// handle then gives up its mapping and reads with pread, which reports what
// happened.

thread_local sigjmp_buf* g_copy_guard = nullptr;
struct sigaction g_bus_before;

void OnBus(int, siginfo_t*, void*) {
  if (sigjmp_buf* guard = g_copy_guard) {
    g_copy_guard = nullptr;
    siglongjmp(*guard, 1);
  }
  // Not a guarded copy: the handler from before takes it (the instruction
  // runs again and faults again).
  sigaction(SIGBUS, &g_bus_before, nullptr);
}

bool BusGuardInstalled() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnBus;
    sigemptyset(&sa.sa_mask);
    // Not blocked while it runs, so that nothing stays blocked after the
    // jump out of it.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    return sigaction(SIGBUS, &sa, &g_bus_before) == 0;
  }();
  return installed;
}

// False when the copy faulted.
bool GuardedCopy(void* to, const void* from, std::size_t n) {
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) return false;
  g_copy_guard = &guard;
  std::memcpy(to, from, n);
  g_copy_guard = nullptr;
  return true;
}

// Room beyond the end of the file, so that a growing file is mapped again
// only now and then.
constexpr int64_t kMapSlack = 16 << 20;

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixFile() override {
    Unmap();
    if (fd_ >= 0) ::close(fd_);
  }
  int ReadAt(int64_t offset, void* buf, std::size_t n, std::size_t* done) override {
    *done = 0;
    if (fd_ < 0) return 103;
    if (prefer_map_ && n > 0 && offset >= 0 && Mapped(offset + static_cast<int64_t>(n))) {
      if (GuardedCopy(buf, map_ + offset, n)) {
        *done = n;
        return 0;
      }
      Unmap();
      prefer_map_ = false;
    }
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
    if (map_ != nullptr && offset + static_cast<int64_t>(*done) > known_size_)
      known_size_ = offset + static_cast<int64_t>(*done);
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
    Unmap();
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : 101;
  }
  const std::string& Name() const override { return name_; }
  void PreferMappedReads() override { prefer_map_ = true; }

 private:
  // True when bytes up to `end` lie in the file as far as this handle knows
  // it (the length when it was mapped, and its own writes since) and in the
  // mapping; the file is mapped (again) when it is not yet or has grown past
  // the mapping.
  bool Mapped(int64_t end) {
    if (map_ != nullptr && end <= known_size_ && end <= map_len_) return true;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    known_size_ = st.st_size;
    if (end > known_size_) return false;  // beyond the end: pread tells
    if (map_ != nullptr && end <= map_len_) return true;
    Unmap();
    if (!BusGuardInstalled()) {
      prefer_map_ = false;
      return false;
    }
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    const int64_t len = (known_size_ * 2 + kMapSlack + page - 1) / page * page;
    void* m = ::mmap(nullptr, static_cast<std::size_t>(len), PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
      prefer_map_ = false;
      return false;
    }
    map_ = static_cast<const uint8_t*>(m);
    map_len_ = len;
    return true;
  }
  void Unmap() {
    if (map_ != nullptr) ::munmap(const_cast<uint8_t*>(map_), static_cast<std::size_t>(map_len_));
    map_ = nullptr;
    map_len_ = 0;
  }

  int fd_;
  std::string name_;
  bool prefer_map_ = false;
  const uint8_t* map_ = nullptr;
  int64_t map_len_ = 0;
  int64_t known_size_ = 0;
};

class LinuxFileSystem : public FileSystem {
 public:
  int Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) override {
    std::string path;
    int code = Resolve(dos_name, &path);
    if (code != 0) return code;
    if (mode == OpenMode::ReadRegular) return OpenRegular(path, dos_name, out);
    int flags = 0;
    switch (mode) {
      case OpenMode::Read:
      case OpenMode::ReadRegular:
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
      // The entry itself: a symbolic link is not followed (and so not listed).
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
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
  // OpenMode::ReadRegular: the last component of `path`, looked at in its
  // directory without following a link, opened only when it is a regular
  // file, and checked after the open to be that same file inside that
  // directory (a name swapped in between is refused).
  static int OpenRegular(const std::string& path, std::string_view dos_name, std::unique_ptr<File>* out) {
    auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return 5;
    if (name[0] == '.') return 2;  // hidden: not listed, not sent
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return OpenErrno(errno, true);
    struct stat entry {};
    if (::fstatat(dfd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      ::close(dfd);
      return OpenErrno(e, false);
    }
    if (!S_ISREG(entry.st_mode)) {
      ::close(dfd);
      return 5;
    }
    int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int open_errno = errno;
    std::string dir_real;
    if (char* r = ::realpath(dir.c_str(), nullptr)) {
      dir_real = r;
      std::free(r);
    }
    ::close(dfd);
    if (fd < 0) return open_errno == ELOOP ? 5 : OpenErrno(open_errno, false);
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == entry.st_dev &&
                st.st_ino == entry.st_ino;
    // Where the open file really lies: in the directory, under that name.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char real[4096];
    ssize_t n = ::readlink(link, real, sizeof real - 1);
    if (n > 0 && !dir_real.empty()) {
      real[n] = '\0';
      std::string expected = dir_real == "/" ? "/" + name : dir_real + "/" + name;
      same = same && expected == real;
    }
    if (!same) {
      ::close(fd);
      return 5;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *out = std::make_unique<PosixFile>(fd, std::string(dos_name));
    return 0;
  }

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
