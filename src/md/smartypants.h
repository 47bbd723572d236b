// Smart punctuation over already HTML-escaped text: curly quotes, dashes,
// ellipses, (c) (r) (tm) and fractions.
#pragma once

#include <string>
#include <string_view>

namespace md {

class SmartPunct {
 public:
  // Appends text (HTML-escaped) to out with the replacements made. The
  // open/closed state of quotes carries over from one call to the next.
  void process(std::string& out, std::string_view text);

 private:
  std::size_t quote(std::string& out, char prev, char next, char kind, bool& open);
  std::size_t dash(std::string& out, std::string_view t);
  std::size_t period(std::string& out, std::string_view t);
  std::size_t parens(std::string& out, std::string_view t);
  std::size_t singleQuote(std::string& out, char prev, std::string_view t);
  std::size_t amp(std::string& out, char prev, std::string_view t);
  std::size_t backtick(std::string& out, char prev, std::string_view t);
  std::size_t number(std::string& out, char prev, std::string_view t);

  bool inSingle_ = false;
  bool inDouble_ = false;
};

}  // namespace md
