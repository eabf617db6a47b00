/*
 * Runs a Python helper script from the test source folder through a shell pipe and collects
 * everything it prints.
 */
#include <array>
#include <cstdio>
#include <sys/wait.h>

#include "settings_fixture.h"

namespace settings_test {

std::string run_python(std::string_view script, std::string_view args, int& status) {
  const std::string command = std::string("/usr/bin/python3 ") + SETTINGS_TEST_DIR + "/" +
                              std::string(script) + " " + std::string(args) + " 2>&1";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  std::array<char, 4096> buffer;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), got);
  const int raw = ::pclose(p);
  // -1 also covers a script stopped by a signal, just as for a failed popen.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

}  // namespace settings_test
