// Contents for test tables: text that compresses the way tables do, and bytes that do not
// compress at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sample_bytes {

/// Text that compresses the way tables do, of exactly n bytes.
std::string table_like(std::size_t n);

/// n bytes that deflate cannot shrink; the same for the same seed.
std::string noise(std::size_t n, std::uint32_t seed = 2024);

/// Sets a test file's modification time to 30 November 2024, 17:45 and `second`, local
/// time; false when the system refuses.
bool set_modified(const std::string& name, int second);

}  // namespace sample_bytes
