/*
 * Finds the first place where one text occurs in another, testing sixteen starting offsets at once
 * where SSE2 is available and the remaining ones singly.
 */
#include "text/search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

size_t findText(std::string_view haystack, std::string_view needle) {
  const size_t n = needle.size();
  if (n == 0) return 0;
  if (haystack.size() < n) return std::string_view::npos;
  const char* h = haystack.data();
  const size_t last = haystack.size() - n;  // the last offset where needle could start
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 2) {
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i end = _mm_set1_epi8(needle.back());
    // The block's last start, i + 15, may not pass last; this also keeps the second load, which
    // begins n - 1 bytes later, inside haystack.
    for (; i + 16 <= last + 1; i += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, end))));
      while (mask != 0) {
        // The lowest set bit is the earliest candidate, so the first match found is the leftmost.
        size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
        if (std::memcmp(h + at + 1, needle.data() + 1, n - 2) == 0) return at;
        mask &= mask - 1;
      }
    }
  }
#endif
  for (; i <= last; ++i)
    if (h[i] == needle.front() && std::memcmp(h + i, needle.data(), n) == 0) return i;
  return std::string_view::npos;
}

}  // namespace text
