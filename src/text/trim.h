#pragma once
// Cutting a set of bytes off the ends of a text.
#include <string_view>

namespace text {

// Blanks as HTTP's optional white space knows them: space and horizontal tab.
inline constexpr std::string_view kBlanks = " \t";

// s without the bytes of chars at its start.
inline std::string_view trimLeft(std::string_view s, std::string_view chars = kBlanks) {
  size_t i = s.find_first_not_of(chars);
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

// s without the bytes of chars at its end.
inline std::string_view trimRight(std::string_view s, std::string_view chars = kBlanks) {
  size_t i = s.find_last_not_of(chars);
  return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}

// s without the bytes of chars at either end.
inline std::string_view trim(std::string_view s, std::string_view chars = kBlanks) {
  return trimRight(trimLeft(s, chars), chars);
}

}  // namespace text
