// libFuzzer target: any bytes must convert to a fragment that ends in a line
// feed, without a crash, a sanitizer report or a runaway.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "md/render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string out = md::RenderMarkdown(std::string_view(reinterpret_cast<const char*>(data), size));
  if (out.empty() || out.back() != '\n') std::abort();
  return 0;
}
