#include "md/smartypants.h"

#include <array>
#include <cstdint>

#include "md/chars.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace md {
namespace {

constexpr std::array<bool, 256> makeTriggers() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("&<>\"'(-.`0123456789")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kTriggers = makeTriggers();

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

std::size_t SmartPunct::parens(Out& out, std::string_view t, std::size_t i) {
  if (i + 2 < t.size()) {
    char t1 = toLower(t[i + 1]), t2 = toLower(t[i + 2]);
    if (t1 == 'c' && t2 == ')') {
      out.put("&copy;");
      return 2;
    }
    if (t1 == 'r' && t2 == ')') {
      out.put("&reg;");
      return 2;
    }
    if (i + 3 < t.size() && t1 == 't' && t2 == 'm' && t[i + 3] == ')') {
      out.put("&trade;");
      return 3;
    }
  }
  out.put('(');
  return 0;
}

// A number, "/" and a number standing alone make a fraction; dates such as
// 1/2/2022 do not.
std::size_t SmartPunct::number(Out& out, char prev, std::string_view t, std::size_t i) {
  if (wordBoundary(prev) && prev != '/' && threeFrom(t, i)) {
    std::string_view d = t.substr(i);
    std::size_t numEnd = 0;
    while (numEnd < d.size() && isDigit(d[numEnd])) ++numEnd;
    if (numEnd < d.size() && d[numEnd] == '/' && numEnd + 1 < d.size()) {
      std::size_t denStart = numEnd + 1, denEnd = denStart;
      while (denEnd < d.size() && isDigit(d[denEnd])) ++denEnd;
      if (denEnd > denStart &&
          (denEnd == d.size() || (wordBoundary(firstAt(d, denEnd)) && d[denEnd] != '/'))) {
        out.put("<sup>");
        out.put(d.substr(0, numEnd));
        out.put("</sup>&frasl;<sub>");
        out.put(d.substr(denStart, denEnd - denStart));
        out.put("</sub>");
        return denEnd - 1;
      }
    }
    // the whole number is plain text
    out.put(d.substr(0, numEnd));
    return numEnd - 1;
  }
  out.put(t[i]);
  return 0;
}

// Offset of the next byte that escaping or a replacement may concern, from
// i on; sixteen bytes at a time where the processor allows.
std::size_t nextTrigger(std::string_view t, std::size_t i) {
  std::size_t n = t.size();
  // Marks and digits often come in runs: the next byte is looked at first.
  if (i < n && kTriggers[static_cast<unsigned char>(t[i])]) return i;
#ifdef __SSE2__
  const __m128i digit0 = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
  const __m128i c1 = _mm_set1_epi8('&'), c2 = _mm_set1_epi8('<'), c3 = _mm_set1_epi8('>'),
                c4 = _mm_set1_epi8('"'), c5 = _mm_set1_epi8('\''), c6 = _mm_set1_epi8('('),
                c7 = _mm_set1_epi8('-'), c8 = _mm_set1_epi8('.'), c9 = _mm_set1_epi8('`');
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    __m128i d = _mm_sub_epi8(v, digit0);
    __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, c1), _mm_cmpeq_epi8(v, c2)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, c3), _mm_cmpeq_epi8(v, c4)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, c5), _mm_cmpeq_epi8(v, c6)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, c7), _mm_cmpeq_epi8(v, c8)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, c9));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < n && !kTriggers[static_cast<unsigned char>(t[i])]) ++i;
  return i;
}

void SmartPunct::text(Out& out, std::string_view t) {
  std::size_t mark = 0, n = t.size();
  for (std::size_t i = nextTrigger(t, 0); i < n; i = nextTrigger(t, i + 1)) {
    char c = t[i];
    out.put(t.substr(mark, i - mark));
    char prev = lastBefore(t, i);
    std::size_t adv = 0;
    switch (c) {
      case '&': out.put("&amp;"); break;
      case '<': out.put("&lt;"); break;
      case '>': out.put("&gt;"); break;
      case '"': quote(out, prev, firstAt(t, i + 1), 'd', inDouble_); break;
      case '\'': adv = singleQuote(out, prev, t, i); break;
      case '(': adv = parens(out, t, i); break;
      case '-':
        if (i + 2 < n && t[i + 1] == '-' && t[i + 2] == '-') {
          out.put("&mdash;");
          adv = 2;
        } else if (i + 1 < n && t[i + 1] == '-') {
          out.put("&ndash;");
          adv = 1;
        } else {
          out.put('-');
        }
        break;
      case '.':
        if (i + 2 < n && t[i + 1] == '.' && t[i + 2] == '.') {
          out.put("&hellip;");
          adv = 2;
        } else if (i + 4 < n && t[i + 1] == ' ' && t[i + 2] == '.' && t[i + 3] == ' ' && t[i + 4] == '.') {
          out.put("&hellip;");
          adv = 4;
        } else {
          out.put('.');
        }
        break;
      case '`':
        if (i + 1 < n && t[i + 1] == '`') {
          quote(out, prev, firstAt(t, i + 2), 'd', inDouble_);
          adv = 1;
        } else {
          out.put('`');
        }
        break;
      default: adv = number(out, prev, t, i); break;
    }
    i += adv;
    mark = i + 1;
  }
  if (mark < n) out.put(t.substr(mark));
}

}  // namespace md
