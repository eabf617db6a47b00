// The pieces of the Linux backend; native_system() puts them together.
#pragma once

#include "platform/platform.h"

namespace platform::posix {

Files& files();
Clock& clock();

/// The file of OpenMode::CreateNew (owner_only: CreateNewPrivate) as a descriptor of its
/// own, locked like every exclusive open; -1 with the error when it cannot be made.
int create_new(std::string_view name, bool owner_only, OsError& error);

}  // namespace platform::posix

namespace platform::posix {
/// The plain console of a run without a terminal.
Console& console();
/// The console drawn on the terminal of standard input and output.
Console& terminal_console();
Shell& shell();
}  // namespace platform::posix
