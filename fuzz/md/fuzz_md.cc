// libFuzzer target: any bytes must convert to a fragment that ends in a line
// feed, without a crash, a sanitizer report or a runaway; handed to a sink
// piece by piece, the fragment is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "md/render.h"

namespace {

struct Gathered : md::PageSink {
  std::string page;
  void write(std::string_view piece) override { page.append(piece); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out = md::RenderMarkdown(input);
  if (out.empty() || out.back() != '\n') std::abort();
  Gathered streamed;
  md::RenderMarkdown(input, streamed);
  if (streamed.page != out) std::abort();
  return 0;
}
