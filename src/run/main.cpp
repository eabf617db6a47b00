#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  platform::System sys = platform::native_system();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return run::MAIN(sys, args);
}
