// Files that pass every call on to other files (the real ones unless told otherwise): the
// base of test doubles that hook one or two calls and leave the rest to the real thing.
// A call added to platform::Files is forwarded here once, not in every double.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace testing_support {

class ForwardingFiles : public platform::Files {
 public:
  explicit ForwardingFiles(platform::Files& real = platform::native_files()) : real_(real) {}

  bool exists_file(std::string_view name) override { return real_.exists_file(name); }
  std::vector<std::string> list(std::string_view pattern) override { return real_.list(pattern); }
  platform::OsError remove(std::string_view name) override { return real_.remove(name); }
  platform::CopyResult copy(std::string_view from, std::string_view to) override {
    return real_.copy(from, to);
  }
  platform::OsError replace(std::string_view from, std::string_view to) override {
    return real_.replace(from, to);
  }
  bool same_file(std::string_view a, std::string_view b) override {
    return real_.same_file(a, b);
  }
  platform::OsError make_dir(std::string_view name) override { return real_.make_dir(name); }
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    return real_.open(name, mode);
  }
  platform::OsError info(std::string_view name, platform::FileInfo& out) override {
    return real_.info(name, out);
  }

 protected:
  /// The files the calls go to.
  platform::Files& real() const { return real_; }

 private:
  platform::Files& real_;
};

}  // namespace testing_support
