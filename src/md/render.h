// Markdown conversion: one file's text to the HTML fragment of a page.
#pragma once

#include <string>
#include <string_view>

namespace md {

// Converts Markdown text (expected in UTF-8, not validated) to an HTML
// fragment: the table of contents, when there are headings, then the body,
// then a line feed. Every input yields a fragment; the call keeps no state.
std::string RenderMarkdown(std::string_view input);

}  // namespace md
