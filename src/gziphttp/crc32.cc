#include "gziphttp/crc32.h"

#include <immintrin.h>
#include <zlib.h>

namespace gziphttp {
namespace {

// Powers of x modulo the gzip polynomial, bit-reflected, for folding 512 and 128 bits ahead
// and down to 64 bits; then the polynomial and its Barrett constant.
alignas(16) constexpr uint64_t kFold512[] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr uint64_t kFold128[] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr uint64_t kFold64[] = {0x0163cd6124, 0x0000000000};
alignas(16) constexpr uint64_t kBarrett[] = {0x01db710641, 0x01f7011641};

// One 128-bit lane carried ahead by the distance k is for, with next added.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

inline __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Folds n bytes (at least 64, a multiple of 16) into the inverted CRC crc; gives it inverted.
__attribute__((target("pclmul,sse4.1"))) uint32_t foldedCrc(uint32_t crc, const unsigned char* p,
                                                            size_t n) {
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
  for (; n >= 64; p += 64, n -= 64) {
    x1 = fold(x1, k, load(p));
    x2 = fold(x2, k, load(p + 16));
    x3 = fold(x3, k, load(p + 32));
    x4 = fold(x4, k, load(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k, load(p));

  // 128 bits to 64, then Barrett's reduction to 32.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool canFold() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
}

}  // namespace

uint32_t crc32(uint32_t crc, const unsigned char* p, size_t n) {
  if (n >= 64 && canFold()) {
    size_t folded = n & ~size_t{15};
    crc = ~foldedCrc(~crc, p, folded);
    p += folded;
    n -= folded;
  }
  return static_cast<uint32_t>(crc32_z(crc, p, n));
}

}  // namespace gziphttp
