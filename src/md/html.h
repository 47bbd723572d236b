// The HTML renderer: reads the block log and writes the table of contents
// and the body, running the inline pass over each block's text.
#pragma once

#include <string>

#include "md/parser.h"

namespace md {

// Appends the fragment for a parsed document (without the final line feed)
// to page.
void renderHtml(const Parser& parser, std::string& page);

}  // namespace md
