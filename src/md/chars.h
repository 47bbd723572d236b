// Byte classes used by the parser and the renderer, as lookup tables.
#pragma once

#include <array>
#include <cstdint>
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
inline std::size_t skipUntilChar(std::string_view d, std::size_t i, char c) {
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

// True when an odd number of backslashes stands right before position i.
inline bool isBackslashEscaped(std::string_view d, std::size_t i) {
  std::size_t n = 0;
  while (i > n && d[i - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

}  // namespace md
