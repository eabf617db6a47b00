// Processes for tests: whether one still runs, and a piece of a test run in a process of
// its own, for what may hang, end the process by a signal, or change what a process holds
// (signal dispositions, standard output).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace testing_support {

/// True while a process of that id exists and has not ended (a zombie has ended).
inline bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

/// What the child sends back.
using Answer = std::array<int, 2>;

struct ChildEnd {
  bool in_time = false;          ///< ended by itself within the limit (else killed)
  int status = 0;                ///< as waitpid gives it
  std::optional<Answer> answer;  ///< none when the child ended before answering
};

/// Runs body in a child process, which then ends with status 0; waits at most limit_ms
/// for it, then kills it.
inline ChildEnd in_child(const std::function<Answer()>& body, int limit_ms = 5000) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return {};  // no command the child starts holds it
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    const Answer answer = body();
    (void)!::write(channel[1], answer.data(), sizeof answer);
    ::_exit(0);
  }
  ::close(channel[1]);
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  pid_t r = 0;
  while ((r = ::waitpid(pid, &end.status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  end.in_time = r == pid;
  if (!end.in_time) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &end.status, 0);
  }
  Answer answer{};
  if (::read(channel[0], answer.data(), sizeof answer) == static_cast<ssize_t>(sizeof answer))
    end.answer = answer;
  ::close(channel[0]);
  return end;
}

}  // namespace testing_support
