// An environment variable set (or removed) for as long as the object lives; the value it
// had before comes back afterwards, or the variable goes again if it had none.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace testing_support {

class ScopedEnv {
 public:
  /// Sets the variable; nullopt removes it.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    set(value);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  /// Changes the variable again while the object lives.
  void set(const std::optional<std::string>& value) const {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value ? value->c_str() : "");  // "" removes it
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace testing_support
