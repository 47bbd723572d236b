#include "md/render.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "md/html.h"
#include "md/limits.h"
#include "md/parser.h"

namespace md {
namespace {

// Windows line ends count as line feeds; a lone carriage return stays text.
// The text ends with a line feed, so that a construct on the last line
// reads as it would anywhere else. Only then is the input copied.
std::string_view normalizeLineEnds(std::string_view in, MappedBytes& copy, WorkBytes& work) {
  bool crlf = in.find("\r\n") != std::string_view::npos;
  bool lastLineOpen = !in.empty() && in.back() != '\n';
  if (!crlf && !lastLineOpen) return in;
  copy = MappedBytes(in.size() + 1);
  copy.makeReady();
  work.total += in.size() + 1;
  char* w = copy.get();
  // Copied in runs between the carriage returns.
  for (std::size_t i = 0; i < in.size();) {
    std::size_t cr = in.find('\r', i);
    if (cr == std::string_view::npos) cr = in.size();
    std::memcpy(w, in.data() + i, cr - i);
    w += cr - i;
    if (cr == in.size()) break;
    if (cr + 1 >= in.size() || in[cr + 1] != '\n') *w++ = '\r';
    i = cr + 1;
  }
  if (lastLineOpen) *w++ = '\n';
  return std::string_view(copy.get(), static_cast<std::size_t>(w - copy.get()));
}

// The fragment appended to page or, with a sink, handed to it.
void convert(std::string_view input, std::string& page, PageSink* sink, RenderStats* stats) {
  WorkBytes work;
  MappedBytes copy;
  input = normalizeLineEnds(input, copy, work);
  TextStore text(work);
  text.setInput(input, static_cast<bool>(copy));
  Parser parser(work, text);
  parser.parse(input);
  // Room for a page a few times the input is reserved at once (most pages
  // are about as long as their text); a page that outgrows it is moved
  // once, to room for its upper bound, so that it is never copied step by
  // step. A bound far above the input (references used many times) is cut
  // back, and such a page may then grow again.
  std::size_t limit = std::min(parser.outputBound(), kPageLimitPerByte * input.size() + kPageLimitOver) + 1;
  // A large input is given room for more: its page is mapped anyway, and
  // the room it does not use is never touched.
  std::size_t times = input.size() >= kLargeInput ? kLargePageRoomPerByte : kPageRoomPerByte;
  std::size_t first = times * input.size() + parser.outputEstimate() + kPageRoomOver;
  std::size_t tables = renderHtml(parser, page, first, limit, sink);
  if (sink) {
    sink->write("\n");
  } else {
    page += '\n';
  }
  if (stats) stats->workBytes = work.total + parser.refs().bytes() + parser.idBytes() + tables;
}

}  // namespace

void RenderMarkdown(std::string_view input, std::string& page, RenderStats* stats) {
  convert(input, page, nullptr, stats);
}

void RenderMarkdown(std::string_view input, PageSink& sink) {
  std::string room;
  convert(input, room, &sink, nullptr);
}

std::string RenderMarkdown(std::string_view input) {
  std::string page;
  RenderMarkdown(input, page);
  return page;
}

}  // namespace md
