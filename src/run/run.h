// The run: entry and modes, backup run, delivery run.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace run {

/// MAIN: one run of the program in the current directory (the data directory), with the
/// program's arguments (without the program name). Answers the exit status.
int MAIN(platform::System& sys, const std::vector<std::string>& args);

}  // namespace run
