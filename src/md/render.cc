#include "md/render.h"

#include "md/html.h"
#include "md/parser.h"

namespace md {
namespace {

// Windows line ends count as line feeds; a lone carriage return stays text.
std::string_view normalizeLineEnds(std::string_view in, std::string& buf) {
  if (in.find("\r\n") == std::string_view::npos) return in;
  buf.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    buf += in[i];
  }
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
  out.reserve(input.size() + input.size() / 4 + 64);
  renderHtml(doc, out);
  out += '\n';
  return out;
}

}  // namespace md
