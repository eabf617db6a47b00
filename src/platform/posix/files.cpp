// Files on Linux, with Windows behaviour emulated: names as resolve() finds them, sharing
// by open-file-description locks (an exclusive open holds a write lock on the whole file,
// a shared open a read lock; a conflict is a sharing violation), hidden files by a
// leading dot.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/names.h"
#include "platform/posix/posix.h"

namespace platform::posix {
namespace {

OsError last_error() { return OsError{win_error_of_errno(errno)}; }

// ENOENT means "path not found" (3) on Windows when the folder itself is missing.
OsError open_error(const std::string& path) {
  const int err = errno;
  if (err == ENOENT) {
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat st;
      if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return OsError{kPathNotFound};
    }
  }
  return OsError{win_error_of_errno(err)};
}

bool lock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file, however long it grows
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open holds a lock that forbids reading (an exclusive open).
bool held_exclusively(int fd) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// True when another open holds any lock on the file (an exclusive or a shared open).
bool held_at_all(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// True when an open of this program holds the file (an exclusive or a shared open). A
// link is not followed (the link itself is what a removal takes away) and a FIFO does not
// make the look wait for a writer.
bool held(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool answer = held_at_all(fd);
  ::close(fd);
  return answer;
}

DateTime local_time(std::time_t t) {
  std::tm tm {};
  ::localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  int descriptor() const { return fd_; }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  OsError read(void* buffer, std::size_t n, std::size_t& got) override {
    got = 0;
    while (true) {
      const ssize_t r = ::read(fd_, buffer, n);
      if (r >= 0) {
        got = static_cast<std::size_t>(r);
        return {};
      }
      if (errno != EINTR) return OsError{kReadFault};
    }
  }
  OsError write(const void* data, std::size_t n) override {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return {};
  }
  OsError seek(std::uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
    return {};
  }
  OsError truncate() override {
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd_, pos) != 0) return last_error();
    return {};
  }
  OsError length(std::uint64_t& out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_error();
    out = static_cast<std::uint64_t>(st.st_size);
    return {};
  }
  OsError flush() override {
    if (::fsync(fd_) != 0 && errno != EINVAL) return last_error();
    return {};
  }

 private:
  int fd_;
};

}  // namespace

int create_new(std::string_view name, bool owner_only, OsError& error) {
  const std::string path = resolve(name);
  // Whatever stands under the name goes first, a link as the link itself; the exclusive
  // create then fails on anything planted in between instead of following it. A few
  // rounds, then the name is taken as occupied.
  for (int round = 0; round < 3; ++round) {
    // A file another open holds is not taken away from it (Windows refuses to delete it).
    if (held(path)) {
      error = OsError{kSharingViolation};
      return -1;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      if (errno == EISDIR || errno == EPERM) {
        error = OsError{kAccessDenied};
        return -1;
      }
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          owner_only ? 0600 : 0666);
    if (fd >= 0) {
      // The mode is owner-only whatever the umask let through; the lock is the one every
      // exclusive open of this backend holds.
      if ((owner_only && ::fchmod(fd, 0600) != 0) || !lock(fd, F_WRLCK)) {
        error = last_error();
        ::close(fd);
        (void)::unlink(path.c_str());
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) {
      error = open_error(path);
      return -1;
    }
  }
  error = OsError{kFileExists};
  return -1;
}

namespace {

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits "24\11\*.DBF" into the folder part "24\11" and the mask "*.DBF".
void split(std::string_view name, std::string& folder, std::string& mask) {
  const auto sep = name.find_last_of("\\/");
  if (sep == std::string_view::npos) {
    folder.clear();
    mask = std::string(name);
    if (mask.size() >= 2 && mask[1] == ':') {
      folder = mask.substr(0, 2);
      mask.erase(0, 2);
    }
  } else {
    folder = std::string(name.substr(0, sep + 1));
    mask = std::string(name.substr(sep + 1));
  }
}

class PosixFiles : public Files {
 public:
  bool exists_file(std::string_view name) override {
    if (name.empty() || name.size() >= 255 || name.back() == '\\' || name.back() == '/')
      return false;
    if (name.find_first_of("*?") == std::string_view::npos) return is_regular(resolve(name));
    std::string folder, mask;
    split(name, folder, mask);
    return !matching(folder, mask, /*skip_hidden=*/false).empty();
  }

  std::vector<std::string> list(std::string_view pattern) override {
    std::string folder, mask;
    split(pattern, folder, mask);
    return matching(folder, mask, /*skip_hidden=*/true);
  }

  std::vector<std::string> list_any(std::string_view pattern) override {
    std::string folder, mask;
    split(pattern, folder, mask);
    return matching(folder, mask, /*skip_hidden=*/true, /*any_kind=*/true);
  }

  EntryKind kind(std::string_view name) override {
    struct stat st;
    if (::lstat(resolve(name).c_str(), &st) != 0) return EntryKind::Missing;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISFIFO(st.st_mode)) return EntryKind::Pipe;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return EntryKind::Device;
    return EntryKind::Other;
  }

  OsError remove(std::string_view name) override {
    // Windows refuses to delete a file that another open holds; so does this backend for
    // a file under an exclusive or shared lock.
    const std::string path = resolve(name);
    if (held(path)) return OsError{kSharingViolation};
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  CopyResult copy(std::string_view from, std::string_view to) override {
    Opened source = open(from, OpenMode::Read);
    if (!source.file) return {CopyStage::OpenSource, source.error};
    const int in = static_cast<PosixFile&>(*source.file).descriptor();
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
      return {CopyStage::OpenSource, OsError{kAccessDenied}};
    if (held_exclusively(in)) return {CopyStage::OpenSource, OsError{kSharingViolation}};
    // A target that is the source itself (another spelling) would be taken away by the
    // create below; Windows refuses it as a sharing violation, as the source is open.
    struct stat target_st;
    if (::stat(resolve(to).c_str(), &target_st) == 0 && target_st.st_dev == st.st_dev &&
        target_st.st_ino == st.st_ino)
      return {CopyStage::CreateTarget, OsError{kSharingViolation}};
    // Made new: whatever stood under the name (a link, a FIFO) is removed, never written
    // through, and a file another open holds is not touched.
    Opened target = open(to, OpenMode::CreateNew);
    if (!target.file) return {CopyStage::CreateTarget, target.error};
    char buffer[65536];
    while (true) {
      std::size_t got = 0;
      if (OsError e = source.file->read(buffer, sizeof buffer, got)) return {CopyStage::Write, e};
      if (got == 0) break;
      if (OsError e = target.file->write(buffer, got)) return {CopyStage::Write, e};
    }
    if (OsError e = target.file->flush()) return {CopyStage::Write, e};
    return {};
  }

  OsError rename(std::string_view from, std::string_view to) override {
    const std::string src = resolve(from);
    const std::string dst = resolve(to);
    // Windows refuses to rename a file that another open holds, and to replace one.
    if (held(src)) return OsError{kSharingViolation};
    if (held(dst)) return OsError{kAccessDenied};
    if (::rename(src.c_str(), dst.c_str()) != 0) return last_error();
    return {};
  }

  OsError sync_folder(std::string_view name) override {
    const std::string path = resolve(name);
    const auto slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const OsError err = synced ? OsError{} : last_error();
    ::close(fd);
    return err;
  }

  bool same_file(std::string_view a, std::string_view b) override {
    struct stat sa, sb;
    return ::stat(resolve(a).c_str(), &sa) == 0 && ::stat(resolve(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  OsError make_dir(std::string_view name) override {
    if (::mkdir(resolve(name).c_str(), 0777) != 0)
      return errno == EEXIST ? OsError{kAlreadyExists} : last_error();
    return {};
  }

  Opened open(std::string_view name, OpenMode mode) override {
    if (mode == OpenMode::CreateNew || mode == OpenMode::CreateNewPrivate) {
      OsError error;
      const int fd = create_new(name, mode == OpenMode::CreateNewPrivate, error);
      if (fd < 0) return {nullptr, error};
      return {std::make_unique<PosixFile>(fd), {}};
    }
    const std::string path = resolve(name);
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::Read:
      case OpenMode::ReadFromDevice: flags |= O_RDONLY; break;
      case OpenMode::ReadRegular: flags |= O_RDONLY | O_NOFOLLOW; break;
      case OpenMode::Exclusive:
      case OpenMode::Shared: flags |= O_RDWR; break;
      case OpenMode::CreateExclusive:
      case OpenMode::ExclusiveOrCreate: flags |= O_RDWR | O_CREAT; break;
      case OpenMode::CreateNew:
      case OpenMode::CreateNewPrivate: break;  // made above
    }
    // O_NONBLOCK: a FIFO under the name must not hang the open (it is refused below).
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0) {
      if (errno == ELOOP && mode == OpenMode::ReadRegular) return {nullptr, {kStoppedOnSymlink}};
      return {nullptr, open_error(path)};
    }
    // Only files and devices (such as /dev/null) open; a FIFO or a socket would make
    // reads and writes wait for whoever is at its other end.
    struct stat st;
    const bool usable = ::fstat(fd, &st) == 0 &&
                        (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && mode != OpenMode::ReadRegular));
    // The status flags are those the open asked for (F_SETFL takes none of the others).
    if (!usable || ::fcntl(fd, F_SETFL, flags) != 0) {
      ::close(fd);
      return {nullptr, OsError{kAccessDenied}};
    }
    const bool reading = mode == OpenMode::Read || mode == OpenMode::ReadRegular ||
                         mode == OpenMode::ReadFromDevice;
    // The clean cached pages go, so the reads that follow fetch the file from the device.
    // A system that cannot drop them still reads the file, only not from the device.
    if (mode == OpenMode::ReadFromDevice && S_ISREG(st.st_mode))
      (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (!reading && !lock(fd, mode == OpenMode::Shared ? F_RDLCK : F_WRLCK)) {
      ::close(fd);
      return {nullptr, OsError{kSharingViolation}};
    }
    // Emptied only once the lock is ours, so a held file is never cut. (A device such as
    // /dev/null has nothing to empty.)
    if (mode == OpenMode::CreateExclusive && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
      const OsError err = last_error();
      ::close(fd);
      return {nullptr, err};
    }
    return {std::make_unique<PosixFile>(fd), {}};
  }

  OsError info(std::string_view name, FileInfo& out) override {
    struct stat st;
    if (::stat(resolve(name).c_str(), &st) != 0) return last_error();
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modified = local_time(st.st_mtime);
    return {};
  }

  OsError free_space(std::string_view folder, std::uint64_t& out) override {
    out = 0;
    struct statvfs sv;
    const std::string path = folder.empty() ? "." : resolve(folder);
    if (::statvfs(path.c_str(), &sv) != 0) return open_error(path);
    out = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
    return {};
  }

 private:
  // The names in the folder that match the mask: the regular files (a link to one
  // counts), or with any_kind every entry.
  std::vector<std::string> matching(const std::string& folder, const std::string& mask,
                                    bool skip_hidden, bool any_kind = false) {
    std::vector<std::string> names;
    const std::string dir = folder.empty() ? "." : resolve(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (skip_hidden && n[0] == '.') continue;
      if (!wildcard_match(mask, n)) continue;
      // The folder tells most kinds itself; a link (or a file system that does not say)
      // is looked up to see what it leads to.
      const bool look = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
      if (!any_kind && (look ? !is_regular(dir + "/" + n) : e->d_type != DT_REG)) continue;
      names.push_back(n);
    }
    ::closedir(d);
    return names;
  }
};

class PosixClock : public Clock {
 public:
  DateTime now() override { return local_time(std::time(nullptr)); }
};

}  // namespace

Files& files() {
  static PosixFiles instance;
  return instance;
}

Clock& clock() {
  static PosixClock instance;
  return instance;
}

}  // namespace platform::posix

namespace platform {
Files& native_files() { return posix::files(); }
}  // namespace platform
