// The drive root of one test (Linux only): drive letters map into the given folder for
// as long as the object lives, so that what a run writes to C:\ZIP stays with the test.
// The Windows build has real drives (under Wine, those of the test prefix): there the
// variable is set too, and means nothing.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

class DriveRoot {
 public:
  explicit DriveRoot(const std::string& path) {
    if (const char* d = std::getenv("ZIPKOPIA_DRIVES")) saved_ = d;
    set(path.c_str());
  }
  ~DriveRoot() { set(saved_ ? saved_->c_str() : nullptr); }
  DriveRoot(const DriveRoot&) = delete;
  DriveRoot& operator=(const DriveRoot&) = delete;

 private:
  // Sets the variable, or removes it for nullptr.
  static void set(const char* value) {
#ifdef _WIN32
    ::_putenv_s("ZIPKOPIA_DRIVES", value ? value : "");
#else
    if (value) {
      ::setenv("ZIPKOPIA_DRIVES", value, 1);
    } else {
      ::unsetenv("ZIPKOPIA_DRIVES");
    }
#endif
  }
  std::optional<std::string> saved_;
};

}  // namespace testing_support
