// A file held open by a second process, as another copy of the program would hold it.
#pragma once

#include <string>

#include "platform/platform.h"

namespace settings_test {

class HeldFile {
 public:
  /// Starts a process that opens the file in the data directory (exclusively or shared,
  /// or creating it) and keeps it open; returns once the file is held.
  HeldFile(const std::string& name, platform::OpenMode mode);
  /// Lets the process go and waits for it.
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  /// False when the process could not open the file.
  bool held() const { return held_; }

 private:
  int pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

}  // namespace settings_test
