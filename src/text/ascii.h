#pragma once
// ASCII character classes and case-insensitive comparison for protocol texts.
#include <string_view>

namespace text {

// Equal ignoring ASCII letter case (header names, tokens, month and day names).
inline bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace detail {
struct TokenBytes {
  bool is[256] = {};
  constexpr TokenBytes() {
    for (int c = 0; c < 256; ++c)
      is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) is[static_cast<unsigned char>(c)] = true;
  }
};
inline constexpr TokenBytes kTokenBytes;
}  // namespace detail

// A byte of an HTTP token (header names, methods): letters, digits and !#$%&'*+-.^_`|~.
inline bool isTokenByte(unsigned char c) { return detail::kTokenBytes.is[c]; }

}  // namespace text
