// The drive root of one test (Linux only): drive letters map into the given folder for
// as long as the object lives, so that what a run writes to C:\ZIP stays with the test.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

class DriveRoot {
 public:
  explicit DriveRoot(const std::string& path) {
    if (const char* d = std::getenv("ZIPKOPIA_DRIVES")) saved_ = d;
    ::setenv("ZIPKOPIA_DRIVES", path.c_str(), 1);
  }
  ~DriveRoot() {
    if (saved_) {
      ::setenv("ZIPKOPIA_DRIVES", saved_->c_str(), 1);
    } else {
      ::unsetenv("ZIPKOPIA_DRIVES");
    }
  }
  DriveRoot(const DriveRoot&) = delete;
  DriveRoot& operator=(const DriveRoot&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace testing_support
