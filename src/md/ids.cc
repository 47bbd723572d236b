#include "md/ids.h"

#include <utf8proc.h>

#include <array>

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

std::string_view writeAnchorName(std::string_view text, std::string& room) {
  // Written through a pointer into room for the most it can take: a lower
  // case letter is at most one byte longer than its capital (and a dash
  // comes only before a kept character). The room only grows.
  if (room.size() < 2 * text.size() + 5) room.resize(2 * text.size() + 5);
  char* w = room.data();
  char* const start = w;
  bool pendingDash = false;
  std::size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII: letters and digits only, a run at a time, without a call.
      char kept = kAnchorBytes[b];
      if (kept == 0) {
        pendingDash = true;
        ++i;
        continue;
      }
      if (pendingDash && w != start) *w++ = '-';
      pendingDash = false;
      do {
        *w++ = kept;
        ++i;
      } while (i < n && (kept = kAnchorBytes[static_cast<unsigned char>(text[i])]) != 0);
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
    if (pendingDash && w != start) *w++ = '-';
    pendingDash = false;
    w += utf8proc_encode_char(utf8proc_tolower(cp), reinterpret_cast<utf8proc_uint8_t*>(w));
  }
  if (w == start) return "empty";
  return std::string_view(start, static_cast<std::size_t>(w - start));
}

std::string anchorName(std::string_view text) {
  std::string room;
  return std::string(anchorNameInto(text, room));
}

}  // namespace md

namespace md {

// Explicit ids are claimed after every automatic one, in document order;
// each heading's suffix goes into the slot its event kept for it.
void Parser::resolveExplicitIds() {
  for (const ExplicitId& e : explicitIds_) Log::writeSuffix(e.slot, ids_.claim(e.id, e.id));
  explicitIds_ = {};
}

}  // namespace md
