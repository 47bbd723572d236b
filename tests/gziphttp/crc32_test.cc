// The folded CRC against zlib's, over the lengths and alignments where its pieces meet.
#include "gziphttp/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "gzip_support.h"

namespace {

TEST(Crc32, EqualsZlibsForEveryLengthAndAlignment) {
  const std::string data = gziptest::noise(300 * 1024, 21);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Sixteen consecutive offsets reach every alignment within 16 bytes, whatever the buffer's own;
  // length 0 covers empty input.
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n = 0; n <= 200; ++n) {
      // Nonzero starting values check that a CRC can be continued, not just begun.
      for (uint32_t before : {0u, 0xffffffffu, 0x12345678u}) {
        ASSERT_EQ(gziphttp::crc32(before, bytes + offset, n), crc32_z(before, bytes + offset, n))
            << "offset " << offset << ", length " << n << ", before " << before;
      }
    }
  }
  // Reading starts at offset 3, so the last length ends exactly at the end of data.
  for (size_t n : {size_t{4095}, size_t{64 * 1024}, size_t{128 * 1024 + 17}, data.size() - 3}) {
    EXPECT_EQ(gziphttp::crc32(7, bytes + 3, n), crc32_z(7, bytes + 3, n)) << "length " << n;
  }
}

}  // namespace
