// The Linux backend's console and command interpreter, the guard of secret files, and
// native_system().
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_common.h"
#include "platform/cp852.h"
#include "platform/posix/names.h"
#include "platform/posix/posix.h"

namespace platform::posix {
namespace {

// What the handler of an ending signal needs, kept where it may read it: the process
// group of the command now running (0: none) and the paths of the guarded files. A path
// is written whole before its slot is marked used, and a signal fence keeps the compiler
// from reordering the two: the handler never reads a half-written path.
volatile sig_atomic_t g_command_group = 0;
constexpr int kGuarded = 4;
char g_guarded_path[kGuarded][4096];
volatile sig_atomic_t g_guarded_used[kGuarded] = {};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kEndingSignals)];

extern "C" void on_ending_signal(int sig) {
  const int saved_errno = errno;
  if (const pid_t group = g_command_group; group > 0) ::kill(-group, SIGTERM);
  for (int i = 0; i < kGuarded; ++i) {
    if (!g_guarded_used[i]) continue;
    std::atomic_signal_fence(std::memory_order_acquire);
    ::unlink(g_guarded_path[i]);
  }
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

bool ignored(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// A program started with SIGCHLD ignored (a scheduler, a service wrapper may pass that on)
// would have its children reaped by the kernel, and their exit status lost: the program's
// own children are reported to it as by default.
void report_children() {
  struct sigaction now {};
  ::sigaction(SIGCHLD, nullptr, &now);
  if (!ignored(now) && !(now.sa_flags & SA_NOCLDWAIT)) return;
  struct sigaction normal {};
  normal.sa_handler = SIG_DFL;
  ::sigemptyset(&normal.sa_mask);
  ::sigaction(SIGCHLD, &normal, nullptr);
}

void pause_ms(int ms) {
  struct timespec t {0, ms * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// How the interpreter ended, as far as it could be learned.
struct Ended {
  bool by_itself = true;  ///< false: ended at the time limit
  bool known = false;     ///< false: its status was collected by someone else
  int status = 0;         ///< as waitpid gives it, when known
};

// One look at the child: true when it has ended (the status then known or not).
bool collected(pid_t pid, bool block, Ended& ended) {
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) {
      ended.known = true;
      ended.status = status;
      return true;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    ended.known = false;  // ECHILD: gone, and its status with it
    return true;
  }
}

// Waits for the interpreter, at most limit_ms. At the limit its process group (the
// interpreter and everything it started) is asked to end, then, after a short grace,
// killed.
Ended wait_bounded(pid_t pid, long long limit_ms) {
  Ended ended;
  const long long deadline = clock().steady_ms() + limit_ms;
  while (!collected(pid, false, ended)) {
    if (clock().steady_ms() >= deadline) {
      ended.by_itself = false;
      break;
    }
    pause_ms(20);
  }
  if (ended.by_itself) return ended;
  ::kill(-pid, SIGTERM);
  const long long grace = clock().steady_ms() + 2000;
  bool reaped = false;
  while (!(reaped = collected(pid, false, ended)) && clock().steady_ms() < grace) pause_ms(20);
  ::kill(-pid, SIGKILL);  // whatever of the tree is left
  if (!reaped) collected(pid, true, ended);
  return ended;
}

// The exit status as a shell gives it: 128 and the number of a signal that ended it.
int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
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

// The Windows interpreter finds a program in the current directory in any letter case;
// /bin/sh finds only the name as it is spelt. So the first word of a line, a plain name,
// goes to /bin/sh as the current directory spells it when only another spelling of it
// stands there: "blat.exe text.txt" runs BLAT.EXE.
std::string spelled_here(std::string_view line) {
  const std::string word(line.substr(0, line.find_first_of(" \t")));
  const bool plain = !word.empty() && word.find_first_not_of(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos;
  if (!plain) return std::string(line);
  // resolve() keeps a spelling that stands (or none does), and finds another only in
  // letter case.
  return resolve(word) + std::string(line.substr(word.size()));
}

// Everything the child needs to become the interpreter, made before the fork: between
// fork and exec the child only calls what is safe there (no allocation, no setenv).
struct Launch {
  std::vector<std::string> words;        // the interpreter and its arguments
  std::vector<std::string> environment;  // NAME=value
  std::vector<char*> argv, envp;         // into the two above, each ending in null

  // COMSPEC /c line when COMSPEC is set; otherwise /bin/sh -c line with the data
  // directory first on PATH, as the Windows interpreter looks in the current directory
  // first (and the line's program spelt as the directory spells it).
  explicit Launch(std::string_view line) {
    const char* comspec = std::getenv("COMSPEC");
    const bool own = comspec && *comspec;
    words = own ? std::vector<std::string>{comspec, "/c", std::string(line)}
                : std::vector<std::string>{"/bin/sh", "sh", "-c", spelled_here(line)};
    for (char** e = environ; *e; ++e) {
      if (!own && std::strncmp(*e, "PATH=", 5) == 0) continue;
      environment.emplace_back(*e);
    }
    if (!own) {
      char cwd[4096];
      const char* old = std::getenv("PATH");
      environment.push_back("PATH=" + std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + ":" +
                            (old && *old ? old : "/usr/bin:/bin"));
    }
    // /bin/sh is the program and "sh" its name; COMSPEC is both.
    const std::size_t first = own ? 0 : 1;
    for (std::size_t i = first; i < words.size(); ++i) argv.push_back(words[i].data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  const char* program() const { return words[0].c_str(); }
};

// The descriptors a quiet command gets: its output into the file, its input from
// /dev/null. Both -1 for a command that shares the console.
struct Redirection {
  int output = -1, input = -1;
  bool failed = false;
  explicit Redirection(const std::string& output_file) {
    if (output_file.empty()) return;
    OsError error;
    output = create_new(output_file, /*owner_only=*/true, error);
    input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    failed = output < 0 || input < 0;
  }
  ~Redirection() { close(); }
  Redirection(const Redirection&) = delete;
  Redirection& operator=(const Redirection&) = delete;
  bool quiet() const { return output >= 0; }
  void close() {
    if (output >= 0) ::close(output);
    if (input >= 0) ::close(input);
    output = input = -1;
  }
};

// The signals that end the program, as a set.
sigset_t ending_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : kEndingSignals) ::sigaddset(&set, sig);
  return set;
}

// In the child, before the exec: the signals as the program found them (a handler of the
// program becomes the default, a signal the program was started to ignore stays ignored;
// SIGPIPE, which the program ignores, is the default again), then the signals the parent
// blocked let through.
// Only calls that are safe between fork and exec.
[[noreturn]] void become_command(const Launch& launch, const Redirection& redirect,
                                 bool foreground, const struct sigaction (&found)[2],
                                 const sigset_t& mask, int report) {
  ::setpgid(0, 0);
  if (foreground) give_terminal(::getpid());
  for (int sig : kEndingSignals) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    const bool was_ignored = sig == SIGINT    ? ignored(found[0])
                             : sig == SIGQUIT ? ignored(found[1])
                                              : ignored(now);
    ::signal(sig, was_ignored ? SIG_IGN : SIG_DFL);
  }
  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (redirect.quiet()) {
    ::dup2(redirect.input, STDIN_FILENO);
    ::dup2(redirect.output, STDOUT_FILENO);
    ::dup2(redirect.output, STDERR_FILENO);
  }
  ::execve(launch.program(), launch.argv.data(), launch.envp.data());
  const int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

// Starts the interpreter in a process group of its own, which the time limit and an
// ending signal end as a whole. The ending signals wait while the child is made and its
// group recorded, so that none can end the program with the command left running.
pid_t start(const Launch& launch, const Redirection& redirect, bool foreground,
            const struct sigaction (&found)[2], int report[2]) {
  const sigset_t ending = ending_signals();
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, &ending, &mask);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    become_command(launch, redirect, foreground, found, mask, report[1]);
  }
  if (pid > 0) {
    ::setpgid(pid, pid);  // as the child does: whichever comes first
    g_command_group = pid;
    if (foreground) give_terminal(pid);
  }
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  return pid;
}

// True when the exec succeeded: the pipe then closes without a word from the child.
bool exec_succeeded(int report) {
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(report, &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  return got == 0;
}

CommandResult result_of(bool started, const Ended& ended) {
  CommandResult result;
  result.started = started;
  if (!started) return result;
  result.timed_out = !ended.by_itself;
  result.status_known = ended.known;
  result.exit_status = ended.known ? exit_status_of(ended.status) : -1;
  return result;
}

// Ctrl+C and Ctrl+\ while a command runs on the console are for the command: the program
// ignores them meanwhile, the command gets them with their meaning. A quiet command (its
// output into a file) is not on the console: Ctrl+C then ends the program, and the
// command with it. `found` keeps the two as they were, for the command and for after.
struct KeysForCommand {
  struct sigaction found[2] {};
  bool on_console;
  explicit KeysForCommand(bool on_console_) : on_console(on_console_) {
    ::sigaction(SIGINT, nullptr, &found[0]);
    ::sigaction(SIGQUIT, nullptr, &found[1]);
    if (!on_console) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, nullptr);
    ::sigaction(SIGQUIT, &ignore, nullptr);
  }
  ~KeysForCommand() {
    if (!on_console) return;
    ::sigaction(SIGINT, &found[0], nullptr);
    ::sigaction(SIGQUIT, &found[1], nullptr);
  }
  KeysForCommand(const KeysForCommand&) = delete;
  KeysForCommand& operator=(const KeysForCommand&) = delete;
};

class SystemShell : public Shell {
 public:
  CommandResult run(std::string_view command_line, const CommandOptions& options) override {
    install_ending_handlers();  // the program never ends leaving its command behind
    report_children();
    const Launch launch(command_line);
    Redirection redirect(options.output_file);
    int report[2];
    if (redirect.failed || ::pipe2(report, O_CLOEXEC) != 0) return {};
    // The terminal goes to the command only when it shares the console and the program
    // holds the terminal's foreground now.
    const bool foreground = !redirect.quiet() && ::isatty(STDIN_FILENO) &&
                            ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
    std::fflush(stdout);
    const KeysForCommand keys(/*on_console=*/!redirect.quiet());
    const pid_t pid = start(launch, redirect, foreground, keys.found, report);
    redirect.close();
    ::close(report[1]);
    CommandResult result;
    const int limit = command_limit_seconds(options);
    if (pid > 0) {
      const bool started = exec_succeeded(report[0]);
      const Ended ended = wait_bounded(pid, static_cast<long long>(limit) * 1000);
      g_command_group = 0;
      if (foreground) give_terminal(::getpgrp());
      result = result_of(started, ended);
    }
    result.limit_seconds = limit;
    ::close(report[0]);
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
    std::atomic_signal_fence(std::memory_order_release);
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

std::string temp_folder() {
  const char* set = std::getenv("TMPDIR");
  std::string folder = set && *set ? set : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

namespace {

// A regular file the user may run.
bool runnable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(std::string_view name) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string folder(self, static_cast<std::size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    if (runnable(folder + std::string(name))) return folder + std::string(name);
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto end = rest.find(':');
    const std::string_view folder = rest.substr(0, end);
    if (!folder.empty()) {
      const std::string candidate = std::string(folder) + "/" + std::string(name);
      if (runnable(candidate)) return candidate;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "";
}

System native_system() {
  // Standard output closed by its reader is no reason to end: a write there fails with
  // EPIPE, what is written there is lost, and the run goes on.
  ::signal(SIGPIPE, SIG_IGN);
  const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  Console& shown = terminal ? posix::terminal_console() : posix::console();
  return System{posix::files(), posix::clock(), shown, posix::shell(), &native_system_log()};
}
}  // namespace platform
