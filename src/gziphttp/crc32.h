#pragma once
// The CRC-32 of gzip's trailer, as zlib's crc32_z gives it, several times faster where the
// CPU multiplies without carries (PCLMULQDQ): zlib's own costs a tenth of deflating text.
#include <cstddef>
#include <cstdint>

namespace gziphttp {

// The CRC of the bytes that came before (0 for none) carried on over p[0, n).
uint32_t crc32(uint32_t crc, const unsigned char* p, size_t n);

}  // namespace gziphttp
