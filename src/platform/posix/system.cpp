// The Linux backend's console and command interpreter, and native_system().
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console_common.h"
#include "platform/cp852.h"
#include "platform/posix/posix.h"

namespace platform::posix {
namespace {

// COMSPEC /c line when COMSPEC is set; otherwise /bin/sh -c line with the data directory
// first on PATH, as the Windows interpreter looks in the current directory first.
// False only when the interpreter could not be started; its exit status is not ours.
class SystemShell : public Shell {
 public:
  bool run(std::string_view command_line) override {
    const std::string line(command_line);
    const char* comspec = std::getenv("COMSPEC");
    const bool own = comspec && *comspec;
    std::string path;
    if (!own) {
      char cwd[4096];
      const char* old = std::getenv("PATH");
      path = std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + ":" +
             (old && *old ? old : "/usr/bin:/bin");
    }
    // A pipe closed by a successful exec tells the parent whether the interpreter started.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    std::fflush(stdout);
    // Ctrl+C and Ctrl+\ are for the command while it runs: the program ignores them
    // meanwhile, the command gets them with their default meaning.
    struct sigaction ignore {}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::sigaction(SIGINT, &old_int, nullptr);
      ::sigaction(SIGQUIT, &old_quit, nullptr);
      ::close(report[0]);
      ::close(report[1]);
      return false;
    }
    if (pid == 0) {
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGQUIT, SIG_DFL);
      ::close(report[0]);
      if (own) {
        ::execl(comspec, comspec, "/c", line.c_str(), static_cast<char*>(nullptr));
      } else {
        ::setenv("PATH", path.c_str(), 1);
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      }
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::close(report[1]);
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    return got == 0;
  }
  // The interpreter run() will start decides the quoting: a COMSPEC is taken for a
  // cmd.exe-like interpreter, the fallback is /bin/sh.
  std::string quote_argument(std::string_view value) override {
    const char* comspec = std::getenv("COMSPEC");
    return comspec && *comspec ? quote_for_cmd(value) : quote_for_sh(value);
  }
};

}  // namespace

Console& console() {
  static PlainConsole instance;
  return instance;
}

Shell& shell() {
  static SystemShell instance;
  return instance;
}

}  // namespace platform::posix

namespace platform {
System native_system() {
  const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  Console& shown = terminal ? posix::terminal_console() : posix::console();
  return System{posix::files(), posix::clock(), shown, posix::shell()};
}
}  // namespace platform
