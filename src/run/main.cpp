#include <exception>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/run.h"

// MAIN answers every fault of a run itself (status 1, with error.log and the run log's
// last line). A fault outside it (while the screen is set up) still ends through this
// return, never std::terminate, so the terminal is given back as it was.
int main(int argc, char** argv) {
  try {
    platform::System sys = platform::native_system();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return run::MAIN(sys, args);
  } catch (...) {
    return 1;
  }
}
