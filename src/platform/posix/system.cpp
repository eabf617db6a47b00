// The Linux backend's console and command interpreter, and native_system().
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/cp852.h"
#include "platform/posix/posix.h"

namespace platform::posix {
namespace {

// Without a terminal (a scheduled run): screen texts become plain lines on standard
// output, timed waits end at once, and an untimed wait answers "no key".
class PlainConsole : public Console {
 public:
  bool interactive() const override { return false; }
  void present(const ScreenImage&) override {}
  void transcript(std::string_view line) override {
    const std::string text = utf8_of_cp852(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  std::optional<int> wait_key(std::optional<int>) override { return std::nullopt; }
  void suspend() override { std::fflush(stdout); }
  std::optional<std::pair<int, int>> resume() override { return std::nullopt; }
};

// COMSPEC /c line when COMSPEC is set; otherwise /bin/sh -c line with the data directory
// first on PATH, as the Windows interpreter looks in the current directory first.
class SystemShell : public Shell {
 public:
  bool run(std::string_view command_line) override {
    const std::string line(command_line);
    const char* comspec = std::getenv("COMSPEC");
    const bool own = comspec && *comspec;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (own) {
        ::execl(comspec, comspec, "/c", line.c_str(), static_cast<char*>(nullptr));
      } else {
        const char* path = std::getenv("PATH");
        const std::string with_cwd = std::string(".:") + (path ? path : "/usr/bin:/bin");
        ::setenv("PATH", with_cwd.c_str(), 1);
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127 && own && ::access(comspec, X_OK) != 0);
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
  return System{posix::files(), posix::clock(), posix::console(), posix::shell()};
}
}  // namespace platform
