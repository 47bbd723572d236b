// Heading ids: the anchor name made from a heading's source text.
#pragma once

#include <string>
#include <string_view>

namespace md {

// Letters and digits (in the Unicode sense) lower-cased, every run of other
// characters between two of them one "-"; "empty" when nothing is kept.
std::string anchorName(std::string_view text);

// The same, written into room (grown as needed); the name stays there
// until the next call.
std::string_view anchorNameInto(std::string_view text, std::string& room);

}  // namespace md
