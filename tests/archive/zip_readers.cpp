// The outside readers, run through the shell (Linux builds only).
#include <sys/wait.h>

#include <cstdlib>

#include "zip_check.h"

namespace zip_check {

// Gives the exit status, or -1 when the shell ends other than by exiting, so a killed reader never
// counts as passing.
int run(const std::string& command) {
  // Input from /dev/null keeps any reader from waiting on the test's own input.
  const int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool unzip_ok(const std::string& archive, std::string_view password) {
  std::string cmd = "unzip -tq";
  if (!password.empty()) cmd += " -P '" + std::string(password) + "'";
  return run(cmd + " '" + archive + "'") == 0;
}

bool sevenzip_ok(const std::string& archive, std::string_view password) {
  std::string cmd = "7z t";
  if (!password.empty()) cmd += " '-p" + std::string(password) + "'";
  return run(cmd + " '" + archive + "'") == 0;
}

// Besides testzip's CRC checks, each entry is compared with the file of its name under the working
// directory, so the check needs that directory.
bool python_ok(const std::string& archive, std::string_view password) {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "if len(sys.argv) > 2: z.setpassword(sys.argv[2].encode())\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    assert z.read(i) == open(i.filename, 'rb').read(), i.filename\n";
  std::string cmd = "/usr/bin/python3 -c \"" + script + "\" '" + archive + "'";
  if (!password.empty()) cmd += " '" + std::string(password) + "'";
  return run(cmd) == 0;
}

}  // namespace zip_check
