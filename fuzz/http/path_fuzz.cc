// Percent-decoding, escaping and lexical cleaning against their invariants and a plain
// reference cleaner, since every file the server opens goes through them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/checks.h"
#include "text/escape.h"
#include "text/path.h"

namespace {

using support::check;

// Element-by-element cleaning with a stack: slow and obvious, the oracle for cleanPath.
std::string referenceClean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> stack;
  size_t i = 0;
  // The bound includes p.size(), so the empty element after a trailing slash is visited and
  // skipped; the last element sets i to p.size() + 1, which ends the loop.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    // ".." removes the element before it; with none to remove it is kept in a relative path and
    // dropped at the root: "a/../../b" gives "../b", "/../b" gives "/b".
    if (e == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!rooted) {
        stack.push_back(e);
      }
      continue;
    }
    stack.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < stack.size(); ++k) {
    if (k) out += '/';
    out += stack[k];
  }
  // A relative path whose elements all cancel, such as "a/..", becomes ".".
  return out.empty() ? "." : out;
}

bool allowedInPath(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~$&+,/:;=@%").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string clean = text::cleanPath(in);
  check(clean == referenceClean(in));
  check(text::cleanPath(clean) == clean);
  const std::string rooted = text::cleanPath("/" + std::string(in));
  check(rooted[0] == '/');
  check(rooted.find("/../") == std::string::npos && rooted != "/.." && rooted.find("//") == std::string::npos);
  // The search for "/../" misses a ".." at the end, so the last three bytes are compared; the size
  // test keeps size() - 3 from wrapping.
  check(rooted.size() < 3 || rooted.compare(rooted.size() - 3, 3, "/..") != 0);

  const std::string escaped = text::escapePath(in);
  for (unsigned char c : escaped) check(allowedInPath(c));
  // This must hold for any bytes, so a "%" in the input has to be escaped too: "%41" left alone
  // would come back as "A".
  auto back = text::unescapePath(escaped);
  check(back.ok() && *back == in);

  auto decoded = text::unescapePath(in);
  if (decoded.ok()) {
    check(decoded->size() <= in.size());
    // Decoding a text without "%" changes nothing.
    if (in.find('%') == std::string_view::npos) check(*decoded == in);
  } else {
    check(!decoded.error().message.empty());
  }

  // As a signed char, a byte of 0x80 or more would be negative and pass this check.
  for (unsigned char c : text::hexEscapeNonAscii(in)) check(c < 0x80);
  return 0;
}
