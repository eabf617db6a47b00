// The drive root of one test (Linux only): drive letters map into the given folder for
// as long as the object lives, so that what a run writes to C:\ZIP stays with the test.
// The Windows build has real drives (under Wine, those of the test prefix): there the
// variable is set too, and means nothing.
#pragma once

#include <string>

#include "support/scoped_env.h"

namespace testing_support {

class DriveRoot : public ScopedEnv {
 public:
  explicit DriveRoot(const std::string& path) : ScopedEnv("ZIPKOPIA_DRIVES", path) {}
};

}  // namespace testing_support
