// Something that looks at a file's bytes as the archive code reads them anyway: the
// builder reading a table for its entry, the check inflating an entry. It is shown every
// byte once, in order, and reads nothing itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace archive {

class ByteSight {
 public:
  virtual ~ByteSight() = default;
  /// A read of the file begins (again, when a file that changed is read once more);
  /// `length`: the bytes it is expected to have.
  virtual void start(std::uint64_t length) = 0;
  /// The next bytes, in order.
  virtual void bytes(std::span<const std::uint8_t> b) = 0;
};

/// A sight on an archive entry that also judges it once the check found its bytes whole
/// and sound (CRC-32 and size as the headers give them): a problem, in the words the
/// check's answer carries, or nothing.
class EntrySight : public ByteSight {
 public:
  virtual std::optional<std::string> judge() = 0;
};

}  // namespace archive
