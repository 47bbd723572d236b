// Heading ids: the anchor name made from a heading's source text.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace md {

// Letters and digits (in the Unicode sense) lower-cased, every run of other
// characters between two of them one "-"; "empty" when nothing is kept.
std::string anchorName(std::string_view text);

// What an ASCII byte gives an anchor name: letters lower-cased and digits;
// 0 for the rest (bytes from 0x80 on take the Unicode path).
constexpr std::array<char, 256> makeAnchorBytes() {
  std::array<char, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c + 32);
  return t;
}
inline constexpr std::array<char, 256> kAnchorBytes = makeAnchorBytes();

// A text of lower-case letters and digits only: its own anchor name.
inline bool isOwnAnchorName(std::string_view text) {
  for (char c : text) {
    if (kAnchorBytes[static_cast<unsigned char>(c)] != c || c == 0) return false;
  }
  return !text.empty();
}

// The same, written into room (grown as needed); the name stays there
// until the next call. A text that is its own name (lower-case letters
// and digits only) is given back as it is.
std::string_view writeAnchorName(std::string_view text, std::string& room);
inline std::string_view anchorNameInto(std::string_view text, std::string& room) {
  return isOwnAnchorName(text) ? text : writeAnchorName(text, room);
}

}  // namespace md
