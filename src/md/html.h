// The HTML renderer: reads the block log and writes the table of contents
// and the body, running the inline pass over each block's text.
#pragma once

#include <string>

#include "md/parser.h"
#include "md/render.h"

namespace md {

// Appends the fragment for a parsed document (without the final line feed)
// to page, or with a sink, hands it to the sink as it is settled (page is
// then only the room where it is written).
// The page's room: reserve bytes at first and, should that not do, limit
// at once. Returns the most that the inline pass's tables took.
std::size_t renderHtml(Parser& parser, std::string& page, std::size_t reserve, std::size_t limit,
                       PageSink* sink = nullptr);

}  // namespace md
