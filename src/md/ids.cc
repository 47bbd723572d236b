#include "md/ids.h"

#include <utf8proc.h>

#include <unordered_map>
#include <unordered_set>

#include "md/parser.h"

namespace md {

std::string anchorName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingDash = false;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // an invalid byte stands for itself and is neither letter nor digit
      n = 1;
      cp = -1;
    }
    p += n;
    left -= n;
    bool keep = false;
    if (cp >= 0) {
      if (cp < 0x80) {
        keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
      } else {
        switch (utf8proc_category(cp)) {
          case UTF8PROC_CATEGORY_LU:
          case UTF8PROC_CATEGORY_LL:
          case UTF8PROC_CATEGORY_LT:
          case UTF8PROC_CATEGORY_LM:
          case UTF8PROC_CATEGORY_LO:
          case UTF8PROC_CATEGORY_ND:
          case UTF8PROC_CATEGORY_NL:
          case UTF8PROC_CATEGORY_NO:
            keep = true;
            break;
          default:
            break;
        }
      }
    }
    if (!keep) {
      pendingDash = true;
      continue;
    }
    if (pendingDash && !out.empty()) out += '-';
    pendingDash = false;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  if (out.empty()) return "empty";
  return out;
}

// Automatic ids get "-1", "-2", ... when an earlier automatic id took them;
// explicit ids that repeat an id already given get the same treatment, so
// that every id in the page is unique and every contents link finds its
// heading.
void Parser::assignHeadingIds() {
  // Ids live in the arena; the sets only refer to them.
  std::unordered_set<std::string_view> taken;
  std::unordered_map<std::string_view, int> nextSuffix;
  taken.reserve(headings_.size());
  auto claim = [&](std::string_view base) -> std::string_view {
    if (!taken.contains(base)) {
      base = a_.keep(base);
      taken.insert(base);
      return base;
    }
    auto it = nextSuffix.find(base);
    if (it == nextSuffix.end()) it = nextSuffix.emplace(*taken.find(base), 0).first;
    std::string candidate;
    for (;;) {
      ++it->second;
      candidate.assign(base);
      candidate += '-';
      candidate += std::to_string(it->second);
      if (!taken.contains(candidate)) break;
    }
    std::string_view kept = a_.keep(candidate);
    taken.insert(kept);
    return kept;
  };
  for (Node* h : headings_) {
    if (h->autoId) h->x->id = claim(anchorName(h->literal));
  }
  for (Node* h : headings_) {
    if (!h->autoId) h->x->id = claim(h->x->id);
  }
}

}  // namespace md
