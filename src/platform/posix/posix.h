// The pieces of the Linux backend; native_system() puts them together.
#pragma once

#include "platform/platform.h"

namespace platform::posix {

Files& files();
Clock& clock();

}  // namespace platform::posix

namespace platform::posix {
Console& console();
Shell& shell();
}  // namespace platform::posix
