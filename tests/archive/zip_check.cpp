/*
 * Reads a zip archive held in memory and checks its layout with gtest expectations. parse walks
 * the end record, then each central header and the local header it points to. It requires entries
 * packed from offset 0, with the central directory right after them. contents then undoes the
 * traditional encryption and raw deflate of one entry to give back its bytes.
 */
#include "zip_check.h"

#include <gtest/gtest.h>
#include <zlib.h>


#include "archive/zip_format.h"

namespace zip_check {

// Little-endian reads; at+1, or at+3 for get32, must lie inside the buffer.
std::uint16_t get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t get32(std::string_view b, std::size_t at) {
  return get16(b, at) | (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}

Archive parse(const std::string& bytes) {
  Archive a;
  // 22 bytes is an end record with no comment, so the record is expected exactly at the end of the
  // bytes.
  if (bytes.size() < 22) {
    ADD_FAILURE() << "shorter than an end record: " << bytes.size();
    return a;
  }
  a.end_position = bytes.size() - 22;
  EXPECT_EQ(0x06054b50u, get32(bytes, a.end_position)) << "end record not at the end";
  EXPECT_EQ(0u, get32(bytes, a.end_position + 4)) << "disk numbers";
  a.count = get16(bytes, a.end_position + 10);
  EXPECT_EQ(a.count, get16(bytes, a.end_position + 8));
  a.central_size = get32(bytes, a.end_position + 12);
  a.central_offset = get32(bytes, a.end_position + 16);
  EXPECT_EQ(0u, get16(bytes, a.end_position + 20)) << "comment";
  // With no comment, the central directory must end where the end record starts.
  EXPECT_EQ(a.end_position, std::size_t{a.central_offset} + a.central_size);

  std::size_t c = a.central_offset;
  std::size_t expected_local = 0;  // entries follow each other from offset 0
  for (int i = 0; i < a.count; ++i) {
    Record r;
    EXPECT_EQ(0x02014b50u, get32(bytes, c)) << "central header " << i;
    r.made_by = get16(bytes, c + 4);
    r.c_version_needed = get16(bytes, c + 6);
    r.c_flags = get16(bytes, c + 8);
    r.c_method = get16(bytes, c + 10);
    r.c_time = get16(bytes, c + 12);
    r.c_date = get16(bytes, c + 14);
    r.c_crc = get32(bytes, c + 16);
    r.c_compressed = get32(bytes, c + 20);
    r.c_size = get32(bytes, c + 24);
    const std::uint16_t name_len = get16(bytes, c + 28);
    r.extra_len = get16(bytes, c + 30);
    r.comment_len = get16(bytes, c + 32);
    r.disk = get16(bytes, c + 34);
    r.internal = get16(bytes, c + 36);
    r.external = get32(bytes, c + 38);
    r.local_offset = get32(bytes, c + 42);
    r.c_name = bytes.substr(c + 46, name_len);
    // Steps past the 46 fixed bytes and the three variable fields to the next central header.
    c += 46u + name_len + r.extra_len + r.comment_len;

    const std::size_t l = r.local_offset;
    EXPECT_EQ(expected_local, l) << "entry " << i << " not right after the one before";
    EXPECT_EQ(0x04034b50u, get32(bytes, l));
    r.version_needed = get16(bytes, l + 4);
    r.flags = get16(bytes, l + 6);
    r.method = get16(bytes, l + 8);
    r.time = get16(bytes, l + 10);
    r.date = get16(bytes, l + 12);
    r.crc = get32(bytes, l + 14);
    r.compressed = get32(bytes, l + 18);
    r.size = get32(bytes, l + 22);
    const std::uint16_t lname = get16(bytes, l + 26);
    EXPECT_EQ(0u, get16(bytes, l + 28)) << "local extra field";
    r.name = bytes.substr(l + 30, lname);
    const std::size_t data = l + 30 + lname;
    // The entry's data spans the compressed size taken from the local header.
    r.data = bytes.substr(data, r.compressed);
    std::size_t next = data + r.compressed;
    // A data descriptor is recognised only by its signature, and only when its 16 bytes fit before
    // the central directory.
    if (next + 16 <= a.central_offset && get32(bytes, next) == 0x08074b50u) {
      r.has_descriptor = true;
      r.dd_crc = get32(bytes, next + 4);
      r.dd_compressed = get32(bytes, next + 8);
      r.dd_size = get32(bytes, next + 12);
      next += 16;
    }
    expected_local = next;
    a.entries.push_back(r);
  }
  EXPECT_EQ(expected_local, a.central_offset) << "gap before the central directory";
  EXPECT_EQ(c, a.end_position) << "central directory size";
  return a;
}

std::string contents(const Record& r, std::string_view password) {
  std::string data = r.data;
  // Flag bit 0 marks encryption: all the data is decrypted, and its first 12 bytes are the
  // encryption header, whose last byte must equal the high byte of the local time.
  if (r.flags & 1) {
    archive::zip::PkwareKeys keys(password);
    auto* p = reinterpret_cast<std::uint8_t*>(data.data());
    keys.decrypt(std::span(p, data.size()));
    if (data.size() < 12) {
      ADD_FAILURE() << "no encryption header";
      return {};
    }
    EXPECT_EQ(static_cast<std::uint8_t>(r.time >> 8), static_cast<std::uint8_t>(data[11]))
        << "check byte";
    data.erase(0, 12);
  }
  // Method 0 is stored; any other method is taken as raw deflate, hence the negative window bits.
  if (r.method == 0) return data;
  std::string out;
  z_stream s{};
  inflateInit2(&s, -MAX_WBITS);
  s.next_in = reinterpret_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  int ret = Z_OK;
  // Inflates in 64 KiB rounds until inflate stops returning Z_OK, at stream end or on an error.
  while (ret == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    ret = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - s.avail_out);
  }
  EXPECT_EQ(Z_STREAM_END, ret) << "raw deflate stream of " << r.name;
  // Every input byte must be consumed, so nothing trails the stream.
  EXPECT_EQ(0u, s.avail_in) << "bytes after the deflate stream";
  inflateEnd(&s);
  return out;
}

}  // namespace zip_check
