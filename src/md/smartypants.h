// Smart punctuation over already HTML-escaped text: curly quotes, dashes,
// ellipses, (c) (r) (tm) and fractions.
#pragma once

#include <string>
#include <string_view>

#include "md/out.h"

namespace md {

class SmartPunct {
 public:
  // Appends text (HTML-escaped) to out with the replacements made. The
  // open/closed state of quotes carries over from one call to the next.
  void process(Out& out, std::string_view text);

 private:
  std::size_t quote(Out& out, char prev, char next, char kind, bool& open);
  std::size_t dash(Out& out, std::string_view t);
  std::size_t period(Out& out, std::string_view t);
  std::size_t parens(Out& out, std::string_view t);
  std::size_t singleQuote(Out& out, char prev, std::string_view t);
  std::size_t amp(Out& out, char prev, std::string_view t);
  std::size_t backtick(Out& out, char prev, std::string_view t);
  std::size_t number(Out& out, char prev, std::string_view t);

  bool inSingle_ = false;
  bool inDouble_ = false;
};

}  // namespace md
