#include "md/render.h"

#include "md/html.h"
#include "md/parser.h"

namespace md {
namespace {

// Windows line ends count as line feeds; a lone carriage return stays text.
// The text ends with a line feed, so that a construct on the last line
// reads as it would anywhere else.
std::string_view normalizeLineEnds(std::string_view in, std::string& buf) {
  bool crlf = in.find("\r\n") != std::string_view::npos;
  bool lastLineOpen = !in.empty() && in.back() != '\n';
  if (!crlf && !lastLineOpen) return in;
  buf.reserve(in.size() + 1);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    buf += in[i];
  }
  if (lastLineOpen) buf += '\n';
  return buf;
}

}  // namespace

std::string RenderMarkdown(std::string_view input) {
  std::string normalized;
  input = normalizeLineEnds(input, normalized);
  Arena arena;
  Parser parser(arena);
  Node* doc = parser.parse(input);
  std::string out;
  // Pages of the reserve that stay unused are never touched, so a generous
  // reserve costs little and saves copying the page as it grows.
  out.reserve(2 * input.size() + 4096);
  renderHtml(doc, out);
  out += '\n';
  return out;
}

}  // namespace md
