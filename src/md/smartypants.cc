#include "md/smartypants.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "md/chars.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace md {
namespace {

bool escaped(char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }

// The escaped text's byte at a mark's neighbour: an escaped character
// begins with "&" and ends with ";".
char firstAt(std::string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  return escaped(t[i]) ? '&' : t[i];
}
char lastBefore(std::string_view t, std::size_t i) {
  if (i == 0) return 0;
  return escaped(t[i - 1]) ? ';' : t[i - 1];
}

// Whether the escaped text from i on holds at least three bytes.
bool threeFrom(std::string_view t, std::size_t i) {
  std::size_t rest = t.size() - i;
  return rest >= 3 || (rest == 2 && escaped(t[i + 1]));
}

}  // namespace

// Open or close, from the characters around the mark; where they give no
// hint the mark toggles.
void SmartPunct::quote(Out& out, char prev, char next, char kind, bool& open) {
  set_ |= kind == 's' ? 1 : 2;
  bool ps = isSpace(prev), pp = isPunct(prev), ns = isSpace(next), np = isPunct(next);
  if (next == 0) {
    if (prev == 0) open = toggle(open);
    else open = ps;
  } else if (ns) {
    if (prev == 0) open = false;
    else if (ps) open = toggle(open);
    else open = false;
  } else if (np) {
    if (prev == 0) open = false;
    else if (ps) open = true;
    else if (pp) open = toggle(open);
    else open = false;
  } else {
    open = prev == 0 || ps || pp;
  }
  char q[7] = {'&', open ? 'l' : 'r', kind, 'q', 'u', 'o', ';'};
  out.put(std::string_view(q, 7));
}

// An apostrophe inside a word closes; a doubled one is a double quote.
std::size_t SmartPunct::singleQuote(Out& out, char prev, std::string_view t, std::size_t i) {
  if (i + 1 < t.size()) {
    char t1 = toLower(firstAt(t, i + 1));
    if (t1 == '\'') {
      quote(out, prev, firstAt(t, i + 2), 'd', inDouble_);
      return 1;
    }
    if ((t1 == 's' || t1 == 't' || t1 == 'm' || t1 == 'd') &&
        (i + 2 >= t.size() || wordBoundary(firstAt(t, i + 2)))) {
      out.put("&rsquo;");
      return 0;
    }
    if (i + 2 < t.size()) {
      char t2 = toLower(firstAt(t, i + 2));
      if (((t1 == 'r' && t2 == 'e') || (t1 == 'l' && t2 == 'l') || (t1 == 'v' && t2 == 'e')) &&
          (i + 3 >= t.size() || wordBoundary(firstAt(t, i + 3)))) {
        out.put("&rsquo;");
        return 0;
      }
    }
  }
  quote(out, prev, firstAt(t, i + 1), 's', inSingle_);
  return 0;
}

// (c), (r) and (tm) in any case: the entity, and in length the bytes it
// stands for (0: none).
std::string_view SmartPunct::symbol(std::string_view t, std::size_t i, std::size_t& length) {
  length = 0;
  if (i + 2 < t.size()) {
    char t1 = toLower(t[i + 1]), t2 = toLower(t[i + 2]);
    if (t1 == 'c' && t2 == ')') {
      length = 3;
      return "&copy;";
    }
    if (t1 == 'r' && t2 == ')') {
      length = 3;
      return "&reg;";
    }
    if (i + 3 < t.size() && t1 == 't' && t2 == 'm' && t[i + 3] == ')') {
      length = 4;
      return "&trade;";
    }
  }
  return {};
}

// A number, "/" and a number standing alone make a fraction; dates such as
// 1/2/2022 do not. Returns the last byte taken; anything else than a
// fraction stays as written (the text from mark on goes out before one).
std::size_t SmartPunct::number(Out& out, std::string_view t, std::size_t i, std::size_t& mark) {
  char prev = lastBefore(t, i);
  if (!wordBoundary(prev) || prev == '/' || !threeFrom(t, i)) return i;
  std::string_view d = t.substr(i);
  std::size_t numEnd = 0;
  while (numEnd < d.size() && isDigit(d[numEnd])) ++numEnd;
  if (numEnd < d.size() && d[numEnd] == '/' && numEnd + 1 < d.size()) {
    std::size_t denStart = numEnd + 1, denEnd = denStart;
    while (denEnd < d.size() && isDigit(d[denEnd])) ++denEnd;
    if (denEnd > denStart && (denEnd == d.size() || (wordBoundary(firstAt(d, denEnd)) && d[denEnd] != '/'))) {
      out.put(std::string_view(t.data() + mark, i - mark));
      out.put("<sup>");
      out.put(d.substr(0, numEnd));
      out.put("</sup>&frasl;<sub>");
      out.put(d.substr(denStart, denEnd - denStart));
      out.put("</sub>");
      mark = i + denEnd;
      return i + denEnd - 1;
    }
  }
  // the whole number is plain text
  return i + numEnd - 1;
}

// The bytes that escaping or a replacement may concern, sixteen at a time:
// each block is classified once, and the marks in it are taken bit by bit.
class Triggers {
 public:
  explicit Triggers(std::string_view t) : t_(t) {}
  // The first such byte from i on (the text's size if none).
  std::size_t next(std::size_t i) {
    std::size_t n = t_.size();
    for (;;) {
      if (i >= n) return n;
      if (i < from_ || i >= from_ + 16) load(i);
      unsigned m = mask_ >> (i - from_);
      if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
      i = from_ + 16;
    }
  }

 private:
  void load(std::size_t i) {
    from_ = i;
    std::size_t n = t_.size();
#ifdef __SSE2__
    if (i + 16 <= n) {
      const __m128i digit0 = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + i));
      __m128i d = _mm_sub_epi8(v, digit0);
      __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))));
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(v, _mm_set1_epi8('('))));
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('`')));
      mask_ = static_cast<unsigned>(_mm_movemask_epi8(hit));
      return;
    }
#endif
    mask_ = 0;
    for (std::size_t k = 0; k < 16 && i + k < n; ++k) {
      if (kSmartTriggers[static_cast<unsigned char>(t_[i + k])]) mask_ |= 1u << k;
    }
  }

  std::string_view t_;
  std::size_t from_ = SIZE_MAX;
  unsigned mask_ = 0;
};

void SmartPunct::text(Out& out, std::string_view t) {
  std::size_t mark = 0, n = t.size();
  // The text since the last replacement goes out in one piece before the
  // next one; a mark that stays as written needs no piece of its own.
  auto flush = [&](std::size_t to) { out.put(std::string_view(t.data() + mark, to - mark)); };
  // Returns the last byte taken.
  auto replace = [&](std::size_t i, std::string_view with, std::size_t length) {
    flush(i);
    out.put(with);
    mark = i + length;
    return i + length - 1;
  };
  Triggers triggers(t);
  for (std::size_t i = triggers.next(0); i < n; i = triggers.next(i + 1)) {
    switch (t[i]) {
      case '&': i = replace(i, "&amp;", 1); break;
      case '<': i = replace(i, "&lt;", 1); break;
      case '>': i = replace(i, "&gt;", 1); break;
      case '"':
        flush(i);
        quote(out, lastBefore(t, i), firstAt(t, i + 1), 'd', inDouble_);
        mark = i + 1;
        break;
      case '\'':
        flush(i);
        i += singleQuote(out, lastBefore(t, i), t, i);
        mark = i + 1;
        break;
      case '(': {
        // Most parentheses open no symbol: their next byte tells.
        char next = i + 1 < n ? toLower(t[i + 1]) : 0;
        if (next != 'c' && next != 'r' && next != 't') break;
        std::size_t length = 0;
        std::string_view with = symbol(t, i, length);
        if (length) i = replace(i, with, length);
        break;
      }
      case '-':
        if (i + 2 < n && t[i + 1] == '-' && t[i + 2] == '-') {
          i = replace(i, "&mdash;", 3);
        } else if (i + 1 < n && t[i + 1] == '-') {
          i = replace(i, "&ndash;", 2);
        }
        break;
      case '.':
        if (i + 2 < n && t[i + 1] == '.' && t[i + 2] == '.') {
          i = replace(i, "&hellip;", 3);
        } else if (i + 4 < n && t[i + 1] == ' ' && t[i + 2] == '.' && t[i + 3] == ' ' && t[i + 4] == '.') {
          i = replace(i, "&hellip;", 5);
        }
        break;
      case '`':
        if (i + 1 < n && t[i + 1] == '`') {
          flush(i);
          quote(out, lastBefore(t, i), firstAt(t, i + 2), 'd', inDouble_);
          ++i;
          mark = i + 1;
        }
        break;
      default: i = number(out, t, i, mark); break;
    }
  }
  flush(n);
}

}  // namespace md
