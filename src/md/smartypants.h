// Ordinary text as it goes into the page: HTML-escaped, with smart
// punctuation (curly quotes, dashes, ellipses, (c) (r) (tm), fractions) in
// the same pass. The rules read the neighbours of a mark as they stand in
// the escaped text, so an escaped character counts as its first byte ("&")
// after the mark and as its last (";") before it.
#pragma once

#include <string>
#include <string_view>

#include "md/out.h"

namespace md {

class SmartPunct {
 public:
  // Appends text to out, escaped and with the replacements made. The
  // open/closed state of quotes carries over from one call to the next.
  void text(Out& out, std::string_view t);

 private:
  void quote(Out& out, char prev, char next, char kind, bool& open);
  std::size_t singleQuote(Out& out, char prev, std::string_view t, std::size_t i);
  std::size_t parens(Out& out, std::string_view t, std::size_t i);
  std::size_t number(Out& out, char prev, std::string_view t, std::size_t i);

  bool inSingle_ = false;
  bool inDouble_ = false;
};

}  // namespace md
