// The pieces of the Windows backend; native_system() puts them together. Names pass
// between the program (code page 852) and Windows (UTF-16) through wide() and narrow().
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::win32 {

/// Code page 852 bytes as UTF-16.
std::wstring wide(std::string_view cp852_text);
/// UTF-16 as code page 852 bytes ('?' for what the code page lacks).
std::string narrow(std::wstring_view text);

Files& files();
Clock& clock();

/// The file of OpenMode::CreateNew as a handle of its own (inheritable when asked, for a
/// child's output); INVALID_HANDLE_VALUE with the error when it cannot be made.
HANDLE create_new(std::string_view name, bool inheritable, OsError& error);
Console& console();
Shell& shell();

}  // namespace platform::win32
