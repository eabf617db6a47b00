// A fresh temporary data directory for one test: created, made the current directory,
// and removed with everything in it afterwards, even when the test failed.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::string& path() const { return path_; }
  /// Writes a file (folders created as needed), relative to the data directory.
  void write(std::string_view name, std::string_view content) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;
  void make_dir(std::string_view name) const;

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace testing_support
