#include "md/ids.h"

#include <utf8proc.h>

#include "md/chars.h"
#include "md/parser.h"

namespace md {
namespace {

bool keepsCodePoint(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace

void anchorNameInto(std::string_view text, std::string& out) {
  out.clear();
  bool pendingDash = false;
  std::size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII: letters and digits only, without a call per character.
      ++i;
      if (!isAlnum(static_cast<char>(b))) {
        pendingDash = true;
        continue;
      }
      if (pendingDash && !out.empty()) out += '-';
      pendingDash = false;
      out += toLower(static_cast<char>(b));
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                            static_cast<utf8proc_ssize_t>(n - i), &cp);
    if (len <= 0) {
      // an invalid byte stands for itself and is neither letter nor digit
      ++i;
      pendingDash = true;
      continue;
    }
    i += static_cast<std::size_t>(len);
    if (!keepsCodePoint(cp)) {
      pendingDash = true;
      continue;
    }
    if (pendingDash && !out.empty()) out += '-';
    pendingDash = false;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
  }
  if (out.empty()) out = "empty";
}

std::string anchorName(std::string_view text) {
  std::string out;
  anchorNameInto(text, out);
  return out;
}

}  // namespace md

namespace md {

// Explicit ids are claimed after every automatic one, in document order;
// each heading's suffix goes into the slot its event kept for it.
void Parser::resolveExplicitIds() {
  LogReader r(log_.begin());
  while (r.peek() != kEndOfLog) {
    Event e = readEvent(r);
    if (e.op == kLeaf && e.kind == Kind::Heading && (e.flags & HeadingExplicitId)) {
      std::uint64_t k = ids_.claim(e.id, {e.id, false});
      Log::writeFixed(const_cast<std::uint8_t*>(e.slot), k);
    }
  }
}

}  // namespace md
