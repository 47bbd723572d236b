// Markdown conversion: one file's text to the HTML fragment of a page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace md {

// Converts Markdown text (expected in UTF-8, not validated) to an HTML
// fragment: the table of contents, when there are headings, then the body,
// then a line feed. Every input yields a fragment; the call keeps no state.
std::string RenderMarkdown(std::string_view input);

// What one conversion took besides its input and its output, counted where
// it was allocated (the block log, the copy of the text, the tables).
struct RenderStats {
  std::size_t workBytes = 0;
};

// The same fragment, appended to page.
void RenderMarkdown(std::string_view input, std::string& page, RenderStats* stats = nullptr);

// Where a fragment goes piece by piece, in order, as its bytes are settled.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void write(std::string_view piece) = 0;
};

// The same fragment, handed to sink as it is written: the body's bytes are
// not kept, so that a large page need not be held whole.
void RenderMarkdown(std::string_view input, PageSink& sink);

}  // namespace md
