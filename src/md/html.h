// The HTML renderer: walks the document tree and writes the table of
// contents and the body.
#pragma once

#include <string>

#include "md/node.h"

namespace md {

// Appends the fragment for doc (without the final line feed) to out.
void renderHtml(const Node* doc, std::string& out);

// HTML-escapes &, <, > and ".
void escapeHtml(std::string& out, std::string_view text);

}  // namespace md
