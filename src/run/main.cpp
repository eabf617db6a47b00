#include <string>
#include <vector>

#include "console/error_report.h"
#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  platform::System sys = platform::native_system();
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return run::MAIN(sys, args);
  } catch (const console::QuitRun&) {
    return 1;  // MAIN answers 1 itself; this only guards a report made outside it
  }
}
