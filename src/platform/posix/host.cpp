#include <unistd.h>


#include "platform/platform.h"

namespace platform {

std::string computer_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform
