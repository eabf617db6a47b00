// The Linux backend's console and command interpreter, the guard of secret files, and
// native_system().
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_common.h"
#include "platform/cp852.h"
#include "platform/posix/names.h"
#include "platform/posix/posix.h"

namespace platform::posix {
namespace {

// What the handler of an ending signal needs, kept where it may read it: the process
// group of the command now running (0: none) and the paths of the guarded files.
volatile sig_atomic_t g_command_group = 0;
constexpr int kGuarded = 4;
char g_guarded_path[kGuarded][4096];
volatile sig_atomic_t g_guarded_used[kGuarded] = {};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kEndingSignals)];

extern "C" void on_ending_signal(int sig) {
  const int saved_errno = errno;
  if (const pid_t group = g_command_group; group > 0) ::kill(-group, SIGTERM);
  for (int i = 0; i < kGuarded; ++i)
    if (g_guarded_used[i]) ::unlink(g_guarded_path[i]);
  // Then whatever was there before: the terminal's own restore, or the default end.
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] != sig) continue;
    const struct sigaction& before = g_previous[i];
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL &&
        before.sa_handler != SIG_IGN) {
      before.sa_handler(sig);
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved_errno;
}

void install_ending_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction mine {};
    mine.sa_handler = on_ending_signal;
    ::sigemptyset(&mine.sa_mask);
    ::sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
    // A signal the program was started to ignore (nohup) stays ignored.
    if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kEndingSignals[i], &mine, nullptr);
  }
}

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void pause_ms(int ms) {
  struct timespec t {0, ms * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The exit status as a shell gives it: 128 and the number of a signal that ended it.
int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Waits for the interpreter, at most limit_ms; true when it ended by itself. At the limit
// its process group (the interpreter and everything it started) is asked to end, then,
// after a short grace, killed.
bool wait_bounded(pid_t pid, long long limit_ms, int& status) {
  const long long deadline = now_ms() + limit_ms;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;
    if (now_ms() >= deadline) break;
    pause_ms(20);
  }
  ::kill(-pid, SIGTERM);
  const long long grace = now_ms() + 2000;
  bool reaped = false;
  while (!reaped && now_ms() < grace) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    reaped = r == pid || (r < 0 && errno != EINTR);
    if (!reaped) pause_ms(20);
  }
  ::kill(-pid, SIGKILL);  // whatever of the tree is left
  while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

// Hands the terminal's foreground to a process group (or takes it back), so that Ctrl+C
// typed there reaches the command; the program meanwhile stands in the background.
void give_terminal(pid_t group) {
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, &old);
  (void)::tcsetpgrp(STDIN_FILENO, group);
  ::sigaction(SIGTTOU, &old, nullptr);
}

// COMSPEC /c line when COMSPEC is set; otherwise /bin/sh -c line with the data directory
// first on PATH, as the Windows interpreter looks in the current directory first. The
// interpreter leads a process group of its own, which the time limit ends as a whole.
class SystemShell : public Shell {
 public:
  CommandResult run(std::string_view command_line, const CommandOptions& options) override {
    CommandResult result;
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
    int output = -1, input = -1;
    if (!options.output_file.empty()) {
      OsError error;
      output = create_new(options.output_file, /*owner_only=*/true, error);
      input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (output < 0 || input < 0) {
        if (output >= 0) ::close(output);
        if (input >= 0) ::close(input);
        return result;
      }
    }
    // The terminal goes to the command only when it shares the console and the program
    // holds the terminal's foreground now.
    const bool foreground = output < 0 && ::isatty(STDIN_FILENO) &&
                            ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
    // A pipe closed by a successful exec tells the parent whether the interpreter started.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      if (output >= 0) ::close(output);
      if (input >= 0) ::close(input);
      return result;
    }
    std::fflush(stdout);
    // Ctrl+C and Ctrl+\ are for the command while it runs: the program ignores them
    // meanwhile, the command gets them with their default meaning.
    struct sigaction ignore {}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      if (foreground) give_terminal(::getpid());
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGQUIT, SIG_DFL);
      ::close(report[0]);
      if (output >= 0) {
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
      }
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
    if (output >= 0) ::close(output);
    if (input >= 0) ::close(input);
    ::close(report[1]);
    if (pid > 0) {
      ::setpgid(pid, pid);  // as the child does: whichever comes first
      g_command_group = pid;
      if (foreground) give_terminal(pid);
      int exec_error = 0;
      ssize_t got;
      while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
      }
      int status = 0;
      const bool ended = wait_bounded(
          pid, static_cast<long long>(command_time_limit_seconds()) * 1000, status);
      g_command_group = 0;
      if (foreground) give_terminal(::getpgrp());
      result.started = got == 0;
      result.timed_out = result.started && !ended;
      result.exit_status = result.started ? exit_status_of(status) : 0;
    }
    ::close(report[0]);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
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

void guard_secret_file(std::string_view name) {
  using namespace posix;
  const std::string path = resolve(name);
  if (path.size() >= sizeof g_guarded_path[0]) return;
  install_ending_handlers();
  for (int i = 0; i < kGuarded; ++i) {
    if (g_guarded_used[i] && path == g_guarded_path[i]) return;
  }
  for (int i = 0; i < kGuarded; ++i) {
    if (g_guarded_used[i]) continue;
    std::memcpy(g_guarded_path[i], path.c_str(), path.size() + 1);
    g_guarded_used[i] = 1;
    return;
  }
}

void unguard_secret_file(std::string_view name) {
  using namespace posix;
  const std::string path = resolve(name);
  for (int i = 0; i < kGuarded; ++i) {
    if (g_guarded_used[i] && path == g_guarded_path[i]) g_guarded_used[i] = 0;
  }
}

System native_system() {
  const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  Console& shown = terminal ? posix::terminal_console() : posix::console();
  return System{posix::files(), posix::clock(), shown, posix::shell()};
}
}  // namespace platform
