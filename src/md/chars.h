// Byte classes used by the parser and the renderer, as lookup tables.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace md {

enum CharClass : std::uint8_t {
  kSpace = 1,   // blank, tab, line feed, carriage return, form feed, vertical tab
  kPunct = 2,   // ASCII punctuation
  kAlnum = 4,   // ASCII letter or digit
  kLetter = 8,  // ASCII letter
  kDigit = 16,
};

constexpr std::array<std::uint8_t, 256> makeCharTable() {
  std::array<std::uint8_t, 256> t{};
  for (char c : std::string_view(" \t\n\r\f\v")) t[static_cast<unsigned char>(c)] |= kSpace;
  for (char c : std::string_view("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")) t[static_cast<unsigned char>(c)] |= kPunct;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kAlnum | kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kAlnum | kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kAlnum | kDigit;
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kCharTable = makeCharTable();

// A table that is true for the given bytes.
constexpr std::array<bool, 256> byteSet(std::string_view bytes) {
  std::array<bool, 256> t{};
  for (char c : bytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}

inline bool isSpace(char c) { return kCharTable[static_cast<unsigned char>(c)] & kSpace; }
inline bool isPunct(char c) { return kCharTable[static_cast<unsigned char>(c)] & kPunct; }
inline bool isAlnum(char c) { return kCharTable[static_cast<unsigned char>(c)] & kAlnum; }
inline bool isLetter(char c) { return kCharTable[static_cast<unsigned char>(c)] & kLetter; }
inline bool isDigit(char c) { return kCharTable[static_cast<unsigned char>(c)] & kDigit; }
inline char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The start of the text counts as a boundary too (c == 0).
inline bool wordBoundary(char c) { return c == 0 || isSpace(c) || isPunct(c); }

inline std::size_t skipChar(std::string_view d, std::size_t i, char c) {
  while (i < d.size() && d[i] == c) ++i;
  return i;
}
inline std::size_t skipCharN(std::string_view d, std::size_t i, char c, std::size_t n) {
  for (std::size_t k = 0; k < n && i < d.size() && d[i] == c; ++k) ++i;
  return i;
}
// The first c from i on (d.size() if none); the next 64 bytes are looked
// at without a call, most lines being short.
inline std::size_t skipUntilChar(std::string_view d, std::size_t i, char c) {
#ifdef __SSE2__
  const __m128i cc = _mm_set1_epi8(c);
  for (int k = 0; k < 4 && i + 16 <= d.size(); ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, cc));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  std::size_t p = d.find(c, i);
  return p == std::string_view::npos ? d.size() : p;
}
// Blanks, tabs and line ends.
inline std::size_t skipSpace(std::string_view d, std::size_t i) {
  while (i < d.size() && isSpace(d[i])) ++i;
  return i;
}
// End of the line at i (its line feed, or the end), noting whether c stands
// in it; one pass where the processor allows sixteen bytes at a time.
inline std::size_t lineEndNoting(std::string_view d, std::size_t i, char c, bool& seen) {
  seen = false;
  std::size_t n = d.size();
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n'), cc = _mm_set1_epi8(c);
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i));
    int nl = _mm_movemask_epi8(_mm_cmpeq_epi8(v, lf));
    int hit = _mm_movemask_epi8(_mm_cmpeq_epi8(v, cc));
    if (nl != 0) {
      int at = __builtin_ctz(nl);
      if (hit & ((1 << at) - 1)) seen = true;
      return i + static_cast<std::size_t>(at);
    }
    if (hit) seen = true;
    i += 16;
  }
#endif
  for (; i < n && d[i] != '\n'; ++i) {
    if (d[i] == c) seen = true;
  }
  return i;
}

// The first byte from i on that is neither a blank nor a tab (d.size() if
// none); deep indentation is passed sixteen bytes at a time.
inline std::size_t skipBlanks(std::string_view d, std::size_t i) {
  std::size_t n = d.size();
  if (i < n && d[i] != ' ' && d[i] != '\t') return i;
#ifdef __SSE2__
  const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab)));
    if (mask != 0xffff) return i + static_cast<std::size_t>(__builtin_ctz(~mask));
    i += 16;
  }
#endif
  while (i < n && (d[i] == ' ' || d[i] == '\t')) ++i;
  return i;
}

// The first a or b in d from i on (d.size() if none).
inline std::size_t findEither(std::string_view d, std::size_t i, char a, char b) {
  std::size_t n = d.size();
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < n && d[i] != a && d[i] != b) ++i;
  return i;
}

// Writes the decimal digits of k (k > 0) at to, two at a time from the
// last; returns their count.
inline std::size_t decimalDigits(std::uint64_t k, char* to) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  static constexpr std::uint64_t kPowers[20] = {1u,
                                                10u,
                                                100u,
                                                1000u,
                                                10000u,
                                                100000u,
                                                1000000u,
                                                10000000u,
                                                100000000u,
                                                1000000000u,
                                                10000000000u,
                                                100000000000u,
                                                1000000000000u,
                                                10000000000000u,
                                                100000000000000u,
                                                1000000000000000u,
                                                10000000000000000u,
                                                100000000000000000u,
                                                1000000000000000000u,
                                                10000000000000000000u};
  // The count from the bit length (1233 / 4096 is just above log10 2).
  std::size_t t = static_cast<std::size_t>((64 - __builtin_clzll(k | 1)) * 1233) >> 12;
  std::size_t n = t + 1 - (k < kPowers[t] ? 1 : 0);
  char* p = to + n;
  while (k >= 100) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (k % 100), 2);
    k /= 100;
  }
  if (k >= 10) {
    std::memcpy(p - 2, kPairs + 2 * k, 2);
  } else {
    p[-1] = static_cast<char>('0' + k);
  }
  return n;
}

// Whether two texts hold the same bytes; short ones (most ids) compared
// without a call.
inline bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

// True when an odd number of backslashes stands right before position i.
inline bool isBackslashEscaped(std::string_view d, std::size_t i) {
  std::size_t n = 0;
  while (i > n && d[i - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

}  // namespace md
