#pragma once
// The frame of the one gzip member a compressed body is: its header and its trailer.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gziphttp {

// Magic, deflate, no flags (no name, comment, extra field), time 0, no extra flags (level
// 6), Unix: the header zlib writes for level 6.
constexpr std::string_view kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
constexpr size_t kGzipTrailerSize = 8;

// The trailer: CRC-32 and length (modulo 2^32) of the input, little-endian.
inline void putGzipTrailer(unsigned char* p, uint32_t crc, uint64_t size) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(crc >> (8 * i));
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(size >> (8 * i));
}

}  // namespace gziphttp
