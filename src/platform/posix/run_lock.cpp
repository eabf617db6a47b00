// The run lock on Linux: an open-file-description write lock, the lock every exclusive
// open of this backend takes, so the file cannot be removed or opened exclusively by
// another run either.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/names.h"

namespace platform {
namespace {

class PosixRunLock : public RunLock {
 public:
  explicit PosixRunLock(int fd) : fd_(fd) {}
  ~PosixRunLock() override { ::close(fd_); }
  PosixRunLock(const PosixRunLock&) = delete;
  PosixRunLock& operator=(const PosixRunLock&) = delete;

 private:
  int fd_;
};

}  // namespace

TakenLock take_run_lock(std::string_view name) {
  const std::string path = posix::resolve(name);
  // Close-on-exec: a command the run starts must not keep the lock after the run ends.
  // No link is followed; what is not a plain file (a folder, a FIFO) is refused below.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return {nullptr, {errno == ELOOP ? kStoppedOnSymlink : posix::win_error_of_errno(errno)}};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {nullptr, {kAccessDenied}};
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;  // the whole file
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    const int err = errno;
    ::close(fd);
    return {nullptr, {err == EAGAIN || err == EACCES ? kSharingViolation
                                                     : posix::win_error_of_errno(err)}};
  }
  return {std::make_unique<PosixRunLock>(fd), {}};
}

}  // namespace platform
