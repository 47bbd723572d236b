#include "md/smartypants.h"

#include <array>
#include <cstdint>

#include "md/chars.h"

namespace md {
namespace {

constexpr std::array<bool, 256> makeTriggers() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("&'(-.`0123456789")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kTriggers = makeTriggers();

}  // namespace

// Open or close, from the characters around the mark; where they give no
// hint the mark toggles.
std::size_t SmartPunct::quote(Out& out, char prev, char next, char kind, bool& open) {
  bool ps = isSpace(prev), pp = isPunct(prev), ns = isSpace(next), np = isPunct(next);
  if (next == 0) {
    if (prev == 0) open = !open;
    else open = ps;
  } else if (ns) {
    if (prev == 0) open = false;
    else if (ps) open = !open;
    else open = false;
  } else if (np) {
    if (prev == 0) open = false;
    else if (ps) open = true;
    else if (pp) open = !open;
    else open = false;
  } else {
    open = prev == 0 || ps || pp;
  }
  out.put('&');
  out.put(open ? 'l' : 'r');
  out.put(kind);
  out.put("quo;");
  return 0;
}

std::size_t SmartPunct::amp(Out& out, char prev, std::string_view t) {
  if (t.starts_with("&quot;")) {
    char next = t.size() >= 7 ? t[6] : 0;
    quote(out, prev, next, 'd', inDouble_);
    return 5;
  }
  if (t.starts_with("&#0;")) return 3;
  out.put('&');
  return 0;
}

std::size_t SmartPunct::singleQuote(Out& out, char prev, std::string_view t) {
  if (t.size() >= 2) {
    char t1 = toLower(t[1]);
    if (t1 == '\'') {
      char next = t.size() >= 3 ? t[2] : 0;
      quote(out, prev, next, 'd', inDouble_);
      return 1;
    }
    if ((t1 == 's' || t1 == 't' || t1 == 'm' || t1 == 'd') && (t.size() < 3 || wordBoundary(t[2]))) {
      out.put("&rsquo;");
      return 0;
    }
    if (t.size() >= 3) {
      char t2 = toLower(t[2]);
      if (((t1 == 'r' && t2 == 'e') || (t1 == 'l' && t2 == 'l') || (t1 == 'v' && t2 == 'e')) &&
          (t.size() < 4 || wordBoundary(t[3]))) {
        out.put("&rsquo;");
        return 0;
      }
    }
  }
  char next = t.size() > 1 ? t[1] : 0;
  quote(out, prev, next, 's', inSingle_);
  return 0;
}

std::size_t SmartPunct::parens(Out& out, std::string_view t) {
  if (t.size() >= 3) {
    char t1 = toLower(t[1]), t2 = toLower(t[2]);
    if (t1 == 'c' && t2 == ')') {
      out.put("&copy;");
      return 2;
    }
    if (t1 == 'r' && t2 == ')') {
      out.put("&reg;");
      return 2;
    }
    if (t.size() >= 4 && t1 == 't' && t2 == 'm' && t[3] == ')') {
      out.put("&trade;");
      return 3;
    }
  }
  out.put('(');
  return 0;
}

std::size_t SmartPunct::dash(Out& out, std::string_view t) {
  if (t.size() >= 3 && t[1] == '-' && t[2] == '-') {
    out.put("&mdash;");
    return 2;
  }
  if (t.size() >= 2 && t[1] == '-') {
    out.put("&ndash;");
    return 1;
  }
  out.put('-');
  return 0;
}

std::size_t SmartPunct::period(Out& out, std::string_view t) {
  if (t.size() >= 3 && t[1] == '.' && t[2] == '.') {
    out.put("&hellip;");
    return 2;
  }
  if (t.size() >= 5 && t[1] == ' ' && t[2] == '.' && t[3] == ' ' && t[4] == '.') {
    out.put("&hellip;");
    return 4;
  }
  out.put('.');
  return 0;
}

std::size_t SmartPunct::backtick(Out& out, char prev, std::string_view t) {
  if (t.size() >= 2 && t[1] == '`') {
    char next = t.size() >= 3 ? t[2] : 0;
    quote(out, prev, next, 'd', inDouble_);
    return 1;
  }
  out.put('`');
  return 0;
}

// A number, "/" and a number standing alone make a fraction; dates such as
// 1/2/2022 do not.
std::size_t SmartPunct::number(Out& out, char prev, std::string_view t) {
  if (wordBoundary(prev) && prev != '/' && t.size() >= 3) {
    std::size_t numEnd = 0;
    while (numEnd < t.size() && isDigit(t[numEnd])) ++numEnd;
    if (numEnd < t.size() && t[numEnd] == '/' && numEnd + 1 < t.size()) {
      std::size_t denStart = numEnd + 1, denEnd = denStart;
      while (denEnd < t.size() && isDigit(t[denEnd])) ++denEnd;
      if (denEnd > denStart &&
          (denEnd == t.size() || (wordBoundary(t[denEnd]) && t[denEnd] != '/'))) {
        out.put("<sup>");
        out.put(t.substr(0, numEnd));
        out.put("</sup>&frasl;<sub>");
        out.put(t.substr(denStart, denEnd - denStart));
        out.put("</sub>");
        return denEnd - 1;
      }
    }
    // the whole number is plain text
    out.put(t.substr(0, numEnd));
    return numEnd - 1;
  }
  out.put(t[0]);
  return 0;
}

void SmartPunct::process(Out& out, std::string_view text) {
  std::size_t mark = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!kTriggers[static_cast<unsigned char>(c)]) continue;
    out.put(text.substr(mark, i - mark));
    char prev = i > 0 ? text[i - 1] : 0;
    std::string_view t = text.substr(i);
    std::size_t adv = 0;
    switch (c) {
      case '&': adv = amp(out, prev, t); break;
      case '\'': adv = singleQuote(out, prev, t); break;
      case '(': adv = parens(out, t); break;
      case '-': adv = dash(out, t); break;
      case '.': adv = period(out, t); break;
      case '`': adv = backtick(out, prev, t); break;
      default: adv = number(out, prev, t); break;
    }
    i += adv;
    mark = i + 1;
  }
  if (mark < text.size()) out.put(text.substr(mark));
}

}  // namespace md
