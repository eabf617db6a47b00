#include "held_file.h"

#include <sys/wait.h>
#include <unistd.h>

namespace settings_test {

HeldFile::HeldFile(const std::string& name, platform::OpenMode mode) {
  int ready[2], release[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // A new open of its own, so its lock is not the parent's.
    platform::Opened o = platform::native_files().open(name, mode);
    const char answer = o.file ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    char c;
    while (::read(release[0], &c, 1) > 0) {
    }
    ::_exit(0);  // no destructors: the test's data directory belongs to the parent
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  char answer = 'n';
  if (pid_ > 0 && ::read(ready[0], &answer, 1) == 1) held_ = answer == 'y';
  ::close(ready[0]);
}

HeldFile::~HeldFile() {
  if (release_fd_ >= 0) ::close(release_fd_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

}  // namespace settings_test
