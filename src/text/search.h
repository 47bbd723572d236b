#pragma once
// Finding a short text in a long one, such as a tag in a rendered page.
#include <cstddef>
#include <string_view>

namespace text {

// The offset of the first needle in haystack, or std::string_view::npos. Sixteen bytes at a
// time are checked for the needle's first and last byte at their distance, so a page that
// holds its first byte every few bytes ("<" in HTML) is passed over at memory speed.
size_t findText(std::string_view haystack, std::string_view needle);

}  // namespace text
