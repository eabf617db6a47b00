// The pieces of the Linux backend; native_system() puts them together.
#pragma once

#include "platform/platform.h"

namespace platform::posix {

Files& files();
Clock& clock();

}  // namespace platform::posix

namespace platform::posix {
/// The plain console of a run without a terminal.
Console& console();
/// The console drawn on the terminal of standard input and output.
Console& terminal_console();
Shell& shell();
}  // namespace platform::posix
