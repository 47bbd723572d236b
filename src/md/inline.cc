// The inline pass: emphasis, code spans, links, images, autolinks, inline
// HTML, entities, escapes, line breaks and math within one block's text.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstring>

#include "md/chars.h"
#include "md/inline.h"
#include "md/limits.h"
#include "md/pairs.h"
#include "md/parser.h"

namespace md {

// Facts about one inline buffer, computed on first use, so that no search
// has to be repeated from every candidate position.
struct InlineScan {
  std::string_view data;

  bool bracketsReady = false;
  bool parensReady = false;
  bool runsReady = false;
  struct Run {
    std::int32_t start, len, nge;
  };
  std::vector<Run, MappedAllocator<Run>> runs;  // backtick runs; nge: next run at least as long
  std::int64_t codeFailPos = -1, codeFailLen = 0;
  // Emphasis searches known to fail from a position on, per mark and width.
  std::array<std::int64_t, 9> emphFailFrom{-1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::int64_t lastGt = -2, lastCommentEnd = -2, lastBracket = -2, lastParen = -2;

  // Positions are kept in 32 bits; a text beyond that gets no tables, and its
  // long-range brackets, parentheses and code spans stay text.
  // The text of a construct inside another (a link's text, an emphasis) is
  // part of the outermost text, whose bracket and parenthesis tables answer
  // for it too: pairs within a text pair up the same wherever the text
  // stands, and a mark whose partner lies outside has none in the text.
  InlineScan(std::string_view d, InlineScan* outer)
      : data(d), huge(d.size() >= kMaxTableOffset), owner(outer && !outer->huge ? outer : this),
        off(static_cast<std::size_t>(d.data() - owner->data.data())) {}
  bool huge;
  InlineScan* owner;  // whose tables answer
  std::size_t off;    // where data stands in the owner's text

  bool bracketsReadyFor() const { return owner->bracketsReady; }
  bool parensReadyFor() const { return owner->parensReady; }
  void computeBracketsFor() {
    if (!owner->bracketsReady) owner->computeBrackets();
  }
  void computeParensFor() {
    if (!owner->parensReady) owner->computeParens();
  }
  // An answer of the owner's, for position i of data, when it lies within data.
  std::int64_t within(std::int64_t m) const {
    if (m < 0 || static_cast<std::size_t>(m) >= off + data.size()) return -1;
    return m - static_cast<std::int64_t>(off);
  }
  std::int64_t bracketAt(std::size_t i) const {
    return owner->far ? within(owner->far->brackets.closing(off + i)) : -1;
  }
  std::int64_t parenAt(std::size_t i) const {
    return owner->far ? within(owner->far->parens.closing(off + i)) : -1;
  }
  std::int64_t quoteFrom(std::size_t i) const {
    return owner->far ? within(owner->far->nextQuote(owner->data, off + i)) : -1;
  }

  // What answers for marks far apart, made for the texts that need it.
  struct Far {
    PairIndex brackets, parens;
    // The first quote at or after i that no backslash escapes (-1: none).
    // Answers are kept for the stretch they cover, so that questions in a
    // stretch already searched are not searched again.
    struct Stretch {
      std::int64_t from = -1, found = -1;
    };
    std::array<Stretch, 4> stretches;
    std::size_t nextStretch = 0;
    std::int64_t nextQuote(std::string_view data, std::size_t i);
  };
  std::unique_ptr<Far> far;
  Far& farFacts() {
    if (!far) far = std::make_unique<Far>();
    return *far;
  }

  // Next position of ch at or after k (-1: none). Searches that start
  // between an earlier start and its answer share that answer.
  struct NextMemo {
    std::int64_t from = -1, found = -1;
  };
  std::array<NextMemo, 4> nextMemo;
  // Where an autolink address in angle brackets was last found to run to
  // the end of the text without its ">": later ones fail the same way.
  std::int64_t angleFailFrom = -1;
  std::int64_t nextOf(char ch, std::size_t k) {
    NextMemo& m = nextMemo[ch == ')' ? 0 : ch == ']' ? 1 : ch == '\n' ? 3 : 2];
    std::int64_t pos = static_cast<std::int64_t>(k);
    if (m.from >= 0 && pos >= m.from && (m.found < 0 || pos <= m.found)) return m.found;
    std::size_t p = data.find(ch, k);
    m.from = pos;
    m.found = p == std::string_view::npos ? -1 : static_cast<std::int64_t>(p);
    return m.found;
  }

  std::int64_t lastOf(std::int64_t& cache, std::string_view what) {
    if (cache == -2) {
      std::size_t p = data.rfind(what);
      cache = p == std::string_view::npos ? -1 : static_cast<std::int64_t>(p);
    }
    return cache;
  }

  void computeBrackets() {
    bracketsReady = true;
    if (!huge) farFacts().brackets.build(data, PairIndex::Marks::Brackets);
  }

  void computeParens() {
    parensReady = true;
    if (!huge) farFacts().parens.build(data, PairIndex::Marks::Parens);
  }

  void computeRuns() {
    runsReady = true;
    if (huge) return;
    for (std::size_t i = 0; i < data.size();) {
      if (data[i] != '`') {
        ++i;
        continue;
      }
      std::size_t j = skipChar(data, i, '`');
      runs.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(j - i), -1});
      i = j;
    }
    std::vector<std::int32_t> stack;
    for (std::size_t r = runs.size(); r-- > 0;) {
      while (!stack.empty() && runs[static_cast<std::size_t>(stack.back())].len < runs[r].len) {
        stack.pop_back();
      }
      runs[r].nge = stack.empty() ? -1 : stack.back();
      stack.push_back(static_cast<std::int32_t>(r));
    }
  }

  // Start of the first run after run r that holds at least len backticks.
  std::int64_t closingRun(std::size_t r, std::int64_t len, std::int64_t pos) {
    if (codeFailPos >= 0 && pos >= codeFailPos && len >= codeFailLen) return -1;
    std::int64_t k = static_cast<std::int64_t>(r) + 1;
    while (k >= 0 && k < static_cast<std::int64_t>(runs.size()) &&
           runs[static_cast<std::size_t>(k)].len < len) {
      k = runs[static_cast<std::size_t>(k)].nge;
    }
    if (k < 0 || k >= static_cast<std::int64_t>(runs.size())) {
      if (codeFailPos < 0 || len < codeFailLen || pos < codeFailPos) {
        codeFailPos = pos;
        codeFailLen = len;
      }
      return -1;
    }
    return k;
  }
};

std::int64_t InlineScan::Far::nextQuote(std::string_view data, std::size_t i) {
  std::int64_t pos = static_cast<std::int64_t>(i), size = static_cast<std::int64_t>(data.size());
  std::int64_t stop = size;  // searched no further than this
  Stretch* joins = nullptr;
  for (Stretch& m : stretches) {
    if (m.from < 0) continue;
    if (pos >= m.from && pos <= (m.found < 0 ? size : m.found)) return m.found;
    if (m.from > pos && m.from < stop) {
      stop = m.from;
      joins = &m;
    }
  }
  std::int64_t found = -1;
  for (std::size_t k = i; static_cast<std::int64_t>(k) < stop; ++k) {
    k = findEither(data, k, '"', '\'');
    if (static_cast<std::int64_t>(k) >= stop) break;
    if (!isBackslashEscaped(data, k)) {
      found = static_cast<std::int64_t>(k);
      break;
    }
  }
  if (found < 0 && joins) {
    // No quote up to a stretch already searched: that one grows.
    joins->from = pos;
    return joins->found;
  }
  stretches[nextStretch++ % stretches.size()] = {pos, found};
  return found;
}

namespace {

enum Handler : std::uint8_t {
  kNone,
  kSpaces,
  kEmphasis,
  kCode,
  kLink,
  kAngle,
  kBackslash,
  kEntity,
  kImage,
  kAutolink,
  kMath,
};

constexpr std::array<std::uint8_t, 256> makeHandlers() {
  std::array<std::uint8_t, 256> t{};
  t['\n'] = kSpaces;
  t['*'] = kEmphasis;
  t['_'] = kEmphasis;
  t['~'] = kEmphasis;
  t['`'] = kCode;
  t['['] = kLink;
  t['<'] = kAngle;
  t['\\'] = kBackslash;
  t['&'] = kEntity;
  t['!'] = kImage;
  t[':'] = kAutolink;  // at the end of an address's scheme
  t['$'] = kMath;
  return t;
}
constexpr std::array<std::uint8_t, 256> kHandlers = makeHandlers();

// The bytes that a construct, escaping or smart punctuation concerns.
constexpr std::array<bool, 256> makeTouched() {
  std::array<bool, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = kHandlers[c] != kNone || kSmartTriggers[c];
  return t;
}
constexpr std::array<bool, 256> kTouched = makeTouched();

// Where the scheme of a bare address that ends at the colon at p starts
// ("http", "https", "ftp", "file" or "mailto", in any case); npos if none.
// The letter before the colon tells which one it can be.
std::size_t schemeStart(std::string_view d, std::size_t p) {
  if (p < 3) return std::string_view::npos;
  std::string_view s;
  switch (toLower(d[p - 1])) {
    case 'p': s = toLower(d[p - 2]) == 't' && toLower(d[p - 3]) == 't' ? "http" : "ftp"; break;
    case 's': s = "https"; break;
    case 'e': s = "file"; break;
    case 'o': s = "mailto"; break;
    default: return std::string_view::npos;
  }
  if (p < s.size()) return std::string_view::npos;
  std::size_t b = p - s.size();
  for (std::size_t k = 0; k + 1 < s.size(); ++k) {
    if (toLower(d[b + k]) != s[k]) return std::string_view::npos;
  }
  return b;
}

// What the bytes of a bare address say about it, found in the scan for its end.
enum UrlByte : std::uint8_t {
  kUrlEnd = 1,       // blank or "<": the address ends before it
  kUrlBackslash = 2,
  kUrlAmp = 4,       // an entity reference may need resolving
  kUrlEscaped = 8,   // escaped in HTML
  kUrlSmart = 16,    // smart punctuation may concern it
};

constexpr std::array<std::uint8_t, 256> makeUrlBytes() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (kCharTable[c] & kSpace) t[c] |= kUrlEnd;
    if (kSmartTriggers[c]) t[c] |= kUrlSmart;
  }
  t['<'] |= kUrlEnd;
  t['\\'] |= kUrlBackslash;
  t['&'] |= kUrlAmp | kUrlEscaped;
  t['>'] |= kUrlEscaped;
  t['"'] |= kUrlEscaped;
  return t;
}
constexpr std::array<std::uint8_t, 256> kUrlBytes = makeUrlBytes();

// The bytes of an autolink's scheme in angle brackets after its first.
constexpr std::array<bool, 256> makeSchemeBytes() {
  std::array<bool, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = (kCharTable[c] & kAlnum) != 0;
  t['.'] = t['+'] = t['-'] = true;
  return t;
}
constexpr std::array<bool, 256> kSchemeBytes = makeSchemeBytes();

// Where the scan for an autolink's ">" stops: at a backslash, which takes
// the next byte with it, or at a byte that ends the address.
enum AngleByte : std::uint8_t { kAngleBackslash = 1, kAngleEnd = 2 };
constexpr std::array<std::uint8_t, 256> makeAngleBytes() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (kCharTable[c] & kSpace) t[c] = kAngleEnd;
  }
  t['>'] = t['\''] = t['"'] = kAngleEnd;
  t['\\'] = kAngleBackslash;
  return t;
}
constexpr std::array<std::uint8_t, 256> kAngleBytes = makeAngleBytes();

// Short texts whose only smart-punctuation bytes are those that escaping
// alone takes care of ("&", "<" and ">").
constexpr std::array<std::uint8_t, 256> makeRunBytes() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = kSmartTriggers[c] ? 2 : 0;
  t['&'] = t['<'] = t['>'] = 1;
  return t;
}
constexpr std::array<std::uint8_t, 256> kRunBytes = makeRunBytes();
constexpr std::size_t kShortRun = 32;

// The text without the backslashes that escape; a copy only when there are.
std::string_view unescaped(std::string_view src, std::string& buf) {
  if (src.find('\\') == std::string_view::npos) return src;
  buf.clear();
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (src[i] == '\\') {
      if (i + 1 >= src.size()) break;
      ++i;
    }
    buf += src[i];
  }
  return buf;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (toLower(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool isEscapable(char c) {
  return std::string_view("\\`*_{}[]()#+-.!:|&<>~^$").find(c) != std::string_view::npos;
}

bool endsWithEntity(std::string_view d) {
  // "&" + 2 to 5 lower-case letters + ";"
  if (d.empty() || d.back() != ';') return false;
  std::size_t i = d.size() - 1, letters = 0;
  while (i > 0 && d[i - 1] >= 'a' && d[i - 1] <= 'z' && letters < 6) {
    --i;
    ++letters;
  }
  return i > 0 && d[i - 1] == '&' && letters >= 2 && letters <= 5;
}

}  // namespace

// What precedes a construct in the text: written once the construct is
// sure to be one, so that text runs split where they always did.
struct Pending {
  std::string_view text;
  bool done = false;
};

// What a link points to: its address as written, and its title.
struct LinkTarget {
  std::string_view link, title;
  bool hasTitle = false;
};

class InlineParse {
 public:
  InlineParse(InlineRenderer& r, InlineScan& scan) : r_(r), out_(r.out_), s_(scan), d_(scan.data) {}

  // Each handler returns the bytes it consumed (0: not its construct) and
  // may set skip to pass over more than one byte as plain text.
  std::size_t dispatch(std::uint8_t h, std::size_t off, Pending& pend, std::size_t& skip);
  // A bare address whose scheme starts at off and ends at the colon.
  std::size_t autolink(std::size_t off, std::size_t colon, Pending& pend);

 private:
  void commit(Pending& p) {
    if (p.done) return;
    r_.textRun(p.text);
    p.done = true;
  }
  std::size_t emphasis(std::size_t off, Pending& pend);
  std::int64_t findEmphChar(std::size_t from, std::size_t end, char c);
  std::size_t singleEmphasis(std::size_t start, char c, Pending& pend);
  std::size_t doubleEmphasis(std::size_t start, char c, Pending& pend);
  std::size_t tripleEmphasis(std::size_t start, char c, Pending& pend);
  std::size_t codeSpan(std::size_t off, Pending& pend, std::size_t& skip);
  std::size_t link(std::size_t off, bool image, Pending& pend);
  std::int64_t closingBracket(std::size_t open);
  std::int64_t closingNested(std::size_t open, std::size_t k, std::size_t limit);
  bool textHolds(char ch, std::size_t open, std::int64_t close) const;
  std::int64_t addressStop(std::string_view data, std::size_t open, std::size_t paren, std::size_t linkB);
  std::size_t inlineTarget(std::string_view data, std::size_t open, std::size_t i, LinkTarget& target);
  static void textLabel(std::string_view data, std::size_t txtE, bool multiline, std::string& id);
  bool referenceTarget(std::string& id, LinkTarget& target);
  std::size_t fullReference(std::string_view data, std::size_t open, std::int64_t close, std::size_t i,
                            LinkTarget& target);
  bool shortcutReference(std::string_view data, std::size_t open, std::int64_t close, LinkTarget& target);
  void writeLink(bool image, std::string_view address, const LinkTarget& target, std::string_view text);
  std::size_t leftAngle(std::size_t off, Pending& pend);
  std::size_t escape(std::size_t off, Pending& pend);
  std::size_t entity(std::size_t off, Pending& pend);
  std::size_t math(std::size_t off, Pending& pend);
  // The link of an address that neither escaping nor smart punctuation
  // concerns, written in one piece; false (nothing written) when it is
  // longer than Out::kRoom bytes.
  bool plainLink(std::string_view url) {
    static constexpr std::string_view kOpen = "<a href=\"", kMid = "\">", kClose = "</a>";
    std::size_t total = kOpen.size() + 2 * url.size() + kMid.size() + kClose.size();
    if (total > Out::kRoom) return false;
    char* w = out_.room(total);
    std::memcpy(w, kOpen.data(), kOpen.size());
    w += kOpen.size();
    copyShort(w, url.data(), url.size());
    w += url.size();
    std::memcpy(w, kMid.data(), kMid.size());
    w += kMid.size();
    copyShort(w, url.data(), url.size());
    w += url.size();
    std::memcpy(w, kClose.data(), kClose.size());
    out_.advance(w + kClose.size());
    return true;
  }
  bool spendOnReference(const Reference& r) {
    std::size_t cost = r.link.size() + r.title.size() + kRefUseCost;
    if (cost > r_.refBudget_) return false;
    r_.refBudget_ -= cost;
    return true;
  }
  bool failedBefore(int slot, std::size_t pos) const {
    return s_.emphFailFrom[static_cast<std::size_t>(slot)] >= 0 &&
           static_cast<std::int64_t>(pos) >= s_.emphFailFrom[static_cast<std::size_t>(slot)];
  }
  void noteFailure(int slot, std::size_t pos) {
    auto& f = s_.emphFailFrom[static_cast<std::size_t>(slot)];
    if (f < 0 || static_cast<std::int64_t>(pos) < f) f = static_cast<std::int64_t>(pos);
  }
  static int slot(char c, int width) { return (c == '*' ? 0 : c == '_' ? 1 : 2) * 3 + width - 1; }

  InlineRenderer& r_;
  Out& out_;
  InlineScan& s_;
  std::string_view d_;
};

// The next byte from i on that starts a construct; sixteen bytes at a time
// where the processor allows.
std::size_t nextHandler(std::string_view d, std::size_t i) {
  std::size_t n = d.size();
  // Marks often come in runs: the next byte is looked at first.
  if (i < n && kHandlers[static_cast<unsigned char>(d[i])] != kNone) return i;
#ifdef __SSE2__
  static constexpr char kMarks[] = "\n*_~`[<\\&!:$";
  __m128i marks[sizeof kMarks - 1];
  for (std::size_t k = 0; k + 1 < sizeof kMarks; ++k) marks[k] = _mm_set1_epi8(kMarks[k]);
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i));
    __m128i hit = _mm_cmpeq_epi8(v, marks[0]);
    for (std::size_t k = 1; k + 1 < sizeof kMarks; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, marks[k]));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < n && kHandlers[static_cast<unsigned char>(d[i])] == kNone) ++i;
  return i;
}

void InlineRenderer::render(std::string_view t) {
  rawAnchorDepth_ = 0;
  // A short text that nothing concerns (a word or two: tiny paragraphs,
  // cells, headings) goes out as it stands.
  if (t.size() < 16) {
    std::size_t i = 0;
    while (i < t.size() && !kTouched[static_cast<unsigned char>(t[i])]) ++i;
    if (i == t.size()) {
      out_.put(t);
      return;
    }
  }
  // A text without any construct (a short heading, a cell, many a line) is
  // only text.
  std::size_t first = nextHandler(t, 0);
  if (first == t.size()) {
    text(t);
    return;
  }
  parse(t, first);
}

void InlineRenderer::textRun(std::string_view t) {
  if (t.size() <= kShortRun) {
    std::uint8_t seen = 0;
    for (char c : t) seen |= kRunBytes[static_cast<unsigned char>(c)];
    if (seen == 0) return out_.put(t);
    if (seen == 1) {
      // Escaped byte by byte: "&amp;", the longest, takes five.
      char* w = out_.room(5 * t.size());
      for (char c : t) {
        std::uint8_t e = kEscape[static_cast<unsigned char>(c)];
        if (e == 0) {
          *w++ = c;
          continue;
        }
        copyShort(w, kEscaped[e].data(), kEscaped[e].size());
        w += kEscaped[e].size();
      }
      return out_.advance(w);
    }
  }
  text(t);
}

void InlineRenderer::parse(std::string_view data, std::size_t first) {
  if (nesting_ >= kMaxNesting || data.empty()) return;
  ++nesting_;
  InlineScan scan(data, outermost_);
  InlineScan* outer = outermost_;
  if (!outermost_) {
    outermost_ = &scan;
    pairs_.count = 0;
  }
  InlineParse ip(*this, scan);
  std::size_t beg = 0, end = first, n = data.size();
  while (end < n) {
    end = nextHandler(data, end);
    if (end >= n) break;
    std::uint8_t h = kHandlers[static_cast<unsigned char>(data[end])];
    if (h == kSpaces) {
      // Blanks before a line end: two or more make a line break, fewer are
      // dropped. They are still in the pending text.
      std::size_t blanks = 0;
      while (end - blanks > beg && data[end - blanks - 1] == ' ') ++blanks;
      if (blanks == 0) {
        ++end;
        continue;
      }
      std::size_t textEnd = end - blanks;
      if (textEnd > beg) textRun(data.substr(beg, textEnd - beg));
      if (blanks >= 2) {
        out_.put("<br>\n");
        beg = end + 1;
      } else {
        beg = end;
      }
      end = end + 1;
      continue;
    }
    std::size_t at = end;
    if (h == kAutolink) {
      // A bare address is looked at where its scheme starts, a word that
      // only letters separate from this colon.
      std::size_t s = schemeStart(data, end);
      if (s == std::string_view::npos || s < beg || (s > 0 && isLetter(data[s - 1]))) {
        ++end;
        continue;
      }
      at = s;
    }
    Pending pend{data.substr(beg, at - beg)};
    std::size_t skip = 1;
    std::size_t consumed = h == kAutolink ? ip.autolink(at, end, pend) : ip.dispatch(h, at, pend, skip);
    if (consumed == 0) {
      end += skip;
      continue;
    }
    end = at;
    if (!pend.done && end > beg) textRun(pend.text);
    beg = end + consumed;
    end = beg;
  }
  if (beg < n) {
    if (end > n) end = n;
    if (data[end - 1] == '\n') --end;
    if (end > beg) textRun(data.substr(beg, end - beg));
  }
  // What the tables of this text took, at most one text's worth at a time
  // (a construct's text shares its block's).
  std::size_t tables = (scan.far ? scan.far->brackets.bytes() + scan.far->parens.bytes() : 0) +
                       scan.runs.capacity() * sizeof(InlineScan::Run);
  if (outer == nullptr) tablePeak_ = std::max(tablePeak_, tables + nestedTables_);
  else nestedTables_ += tables;
  if (outer == nullptr) nestedTables_ = 0;
  outermost_ = outer;
  --nesting_;
}

std::size_t InlineParse::dispatch(std::uint8_t h, std::size_t off, Pending& pend, std::size_t& skip) {
  switch (h) {
    case kEmphasis:
      return emphasis(off, pend);
    case kCode:
      return codeSpan(off, pend, skip);
    case kLink:
      return link(off, false, pend);
    case kImage:
      if (off + 1 < d_.size() && d_[off + 1] == '[') return link(off, true, pend);
      return 0;
    case kAngle:
      return leftAngle(off, pend);
    case kBackslash:
      return escape(off, pend);
    case kEntity:
      return entity(off, pend);
    case kMath:
      return math(off, pend);
    default:
      return 0;
  }
}

std::size_t InlineParse::emphasis(std::size_t off, Pending& pend) {
  std::string_view d = d_.substr(off);
  char c = d[0];
  std::size_t n = d.size();
  if (n > 2 && d[1] != c) {
    // one "~" is no mark; white space cannot follow an opening mark
    if (c == '~' || isSpace(d[1])) return 0;
    std::size_t ret = singleEmphasis(off + 1, c, pend);
    return ret ? ret + 1 : 0;
  }
  if (n > 3 && d[1] == c && d[2] != c) {
    if (isSpace(d[2])) return 0;
    std::size_t ret = doubleEmphasis(off + 2, c, pend);
    return ret ? ret + 2 : 0;
  }
  if (n > 4 && d[1] == c && d[2] == c && d[3] != c) {
    if (c == '~' || isSpace(d[3])) return 0;
    std::size_t ret = tripleEmphasis(off, c, pend);
    return ret ? ret + 3 : 0;
  }
  return 0;
}

// Offset (from `from`) of the next mark c outside code spans and links;
// -1 when there is none up to the end. A mark right at `from` gives 0,
// which the callers take as a failure too (the mark there is a doubled one).
std::int64_t InlineParse::findEmphChar(std::size_t from, std::size_t end, char c) {
  std::string_view d = d_.substr(from, end - from);
  // first c in [k, limit), or -1
  auto firstC = [&](std::size_t k, std::size_t limit) -> std::int64_t {
    std::size_t p = d.substr(0, limit).find(c, k);
    return p == std::string_view::npos ? -1 : static_cast<std::int64_t>(p);
  };
  // next ch at or after k (relative), or d.size()
  auto next = [&](char ch, std::size_t k) -> std::size_t {
    std::int64_t p = s_.nextOf(ch, from + k);
    return p < 0 || static_cast<std::size_t>(p) >= end ? d.size() : static_cast<std::size_t>(p) - from;
  };
  std::size_t i = 0;
  while (i < d.size()) {
    while (i < d.size() && d[i] != c && d[i] != '`' && d[i] != '[') ++i;
    if (i >= d.size()) return -1;
    if (i != 0 && d[i - 1] == '\\') {
      ++i;
      continue;
    }
    if (d[i] == c) return static_cast<std::int64_t>(i);
    if (d[i] == '`') {
      // skip a code span; a mark in an unclosed one still counts
      std::size_t close = next('`', i + 1);
      std::int64_t tmp = firstC(i + 1, close);
      if (close >= d.size()) return tmp;
      i = close + 1;
      continue;
    }
    // skip a link: the text, then the address or the reference
    std::size_t close = next(']', i + 1);
    std::int64_t tmp = firstC(i + 1, close);
    i = close + 1;
    while (i < d.size() && (d[i] == ' ' || d[i] == '\n')) ++i;
    if (i >= d.size()) return tmp;
    if (d[i] != '[' && d[i] != '(') {
      if (tmp > 0) return tmp;
      continue;
    }
    char cc = d[i] == '[' ? ']' : ')';
    std::size_t stop = next(cc, i + 1);
    if (tmp < 0) tmp = firstC(i + 1, stop);
    if (stop >= d.size()) return tmp;
    i = stop + 1;
  }
  return -1;
}

// Single mark: closes at a mark not preceded by white space and, as no
// emphasis may sit inside a word, followed by white space, punctuation or
// the end. A refused candidate does not end the search.
std::size_t InlineParse::singleEmphasis(std::size_t start, char c, Pending& pend) {
  int sl = slot(c, 1);
  if (failedBefore(sl, start)) return 0;
  std::size_t n = d_.size() - start;
  std::string_view d = d_.substr(start);
  std::size_t i = 0;
  if (n > 1 && d[0] == c && d[1] == c) i = 1;
  while (i < n) {
    std::int64_t len = findEmphChar(start + i, d_.size(), c);
    if (len <= 0) {
      if (len < 0) noteFailure(sl, start);
      return 0;
    }
    i += static_cast<std::size_t>(len);
    if (i >= n) return 0;
    if (i + 1 < n && d[i + 1] == c) {
      ++i;
      continue;
    }
    if (d[i] == c && !isSpace(d[i - 1])) {
      if (!(i + 1 == n || isSpace(d[i + 1]) || isPunct(d[i + 1]))) {
        ++i;
        continue;
      }
      commit(pend);
      out_.put("<em>");
      r_.parse(d.substr(0, i));
      out_.put("</em>");
      return i + 1;
    }
  }
  return 0;
}

// Double mark: closes at the same pair not preceded by white space; "~~"
// marks deleted text, the others strong text. Returns the bytes taken.
std::size_t InlineParse::doubleEmphasis(std::size_t start, char c, Pending& pend) {
  int sl = slot(c, 2);
  if (failedBefore(sl, start)) return 0;
  std::size_t n = d_.size() - start;
  std::string_view d = d_.substr(start);
  std::size_t i = 0;
  while (i < n) {
    std::int64_t len = findEmphChar(start + i, d_.size(), c);
    if (len <= 0) {
      if (len < 0) noteFailure(sl, start);
      return 0;
    }
    i += static_cast<std::size_t>(len);
    if (i + 1 < n && d[i] == c && d[i + 1] == c && i > 0 && !isSpace(d[i - 1])) {
      commit(pend);
      out_.put(c == '~' ? std::string_view("<del>") : std::string_view("<strong>"));
      r_.parse(d.substr(0, i));
      out_.put(c == '~' ? std::string_view("</del>") : std::string_view("</strong>"));
      return i + 2;
    }
    ++i;
  }
  return 0;
}

// Triple mark: closed by three (strong emphasis), or by one or two, which
// leave the rest to an outer double or single emphasis.
std::size_t InlineParse::tripleEmphasis(std::size_t off, char c, Pending& pend) {
  int sl = slot(c, 3);
  std::size_t start = off + 3;
  if (failedBefore(sl, start)) return 0;
  std::size_t n = d_.size() - start;
  std::string_view d = d_.substr(start);
  std::size_t i = 0;
  while (i < n) {
    std::int64_t len = findEmphChar(start + i, d_.size(), c);
    if (len <= 0) {
      if (len < 0) noteFailure(sl, start);
      return 0;
    }
    i += static_cast<std::size_t>(len);
    if (d[i] != c || isSpace(d[i - 1])) continue;
    if (i + 2 < n && d[i + 1] == c && d[i + 2] == c) {
      commit(pend);
      out_.put("<strong><em>");
      r_.parse(d.substr(0, i));
      out_.put("</em></strong>");
      return i + 3;
    }
    if (i + 1 < n && d[i + 1] == c) {
      // "**" closes first: the outer mark is a single one
      std::size_t r = singleEmphasis(off + 1, c, pend);
      return r >= 2 ? r - 2 : 0;
    }
    std::size_t r = doubleEmphasis(off + 2, c, pend);
    return r >= 1 ? r - 1 : 0;
  }
  return 0;
}

// Start of the first run of at least nb backticks from `from` on, looked
// for up to limit: npos when there is none before the end, limit when the
// search stopped there.
std::size_t closingTicks(std::string_view d, std::size_t from, std::size_t nb, std::size_t limit) {
  std::size_t k = from;
  while (k < limit) {
    const void* q = std::memchr(d.data() + k, '`', limit - k);
    if (!q) break;
    std::size_t rs = static_cast<std::size_t>(static_cast<const char*>(q) - d.data());
    std::size_t re = skipChar(d, rs, '`');
    if (re - rs >= nb) return rs;
    k = re;
  }
  return limit < d.size() ? limit : std::string_view::npos;
}

std::size_t InlineParse::codeSpan(std::size_t off, Pending& pend, std::size_t& skip) {
  if (s_.huge) return 0;
  // the run from off (off may be inside a run after a closing run's part)
  std::size_t runEnd = skipChar(d_, off, '`');
  std::size_t nb = runEnd - off;
  // Near closers are looked for; far ones in the table of runs, so that no
  // position is searched from more than once.
  std::size_t limit = std::min(d_.size(), runEnd + kShortCodeSpan);
  std::size_t closeStart = closingTicks(d_, runEnd, nb, limit);
  if (closeStart == limit) {
    if (!s_.runsReady) s_.computeRuns();
    auto& runs = s_.runs;
    auto it = std::upper_bound(runs.begin(), runs.end(), static_cast<std::int32_t>(off),
                               [](std::int32_t v, const InlineScan::Run& r) { return v < r.start; });
    --it;
    std::size_t r = static_cast<std::size_t>(it - runs.begin());
    std::int64_t k = s_.closingRun(r, static_cast<std::int64_t>(nb), static_cast<std::int64_t>(off));
    closeStart = k < 0 ? std::string_view::npos : static_cast<std::size_t>(runs[static_cast<std::size_t>(k)].start);
  }
  if (closeStart == std::string_view::npos) {
    // an unmatched run stays text as a whole
    skip = nb;
    return 0;
  }
  std::size_t end = closeStart + nb;  // past the closing marks
  std::string_view d = d_;
  bool hasLF = d.substr(runEnd, closeStart - runEnd).find('\n') != std::string_view::npos;
  bool charsAfter = false;
  for (std::size_t j = end; j < d.size() && d[j] != '\n'; ++j) {
    if (!isSpace(d[j])) {
      charsAfter = true;
      break;
    }
  }
  std::size_t fBegin = runEnd;
  while (fBegin < closeStart && d[fBegin] == ' ') ++fBegin;
  std::size_t fEnd = closeStart;
  while (fEnd > fBegin && d[fEnd - 1] == ' ') --fEnd;
  if (fBegin == fEnd) return end - off;
  if (nb == 3 && hasLF && !charsAfter) {
    // three backticks around whole lines inside a paragraph make a code block
    std::size_t i = fBegin;
    std::size_t synStart = i;
    while (i < fEnd && !isSpace(d[i])) ++i;
    commit(pend);
    std::string_view info = d.substr(synStart, i - synStart);
    r_.cr();
    out_.put("<pre><code");
    if (!info.empty()) {
      out_.put(" class=\"language-");
      escapeHtml(out_, info);
      out_.put('"');
    }
    out_.put('>');
    escapeHtml(out_, d.substr(i, fEnd - i));
    out_.put("</code></pre>");
    r_.cr();
    return end - off;
  }
  commit(pend);
  out_.put("<code>");
  escapeHtml(out_, d.substr(fBegin, fEnd - fBegin));
  out_.put("</code>");
  return end - off;
}

// The "]" that closes the link text opened at open, or -1 (inlined: it is
// asked at every "["). Short texts are scanned; long ones are looked up in
// the bracket pairs of the whole text, so that no position is scanned more
// than once.
inline __attribute__((always_inline)) std::int64_t InlineParse::closingBracket(std::size_t open) {
  if (s_.bracketsReadyFor()) return s_.bracketAt(open);
  if (r_.pairs_.count > 0) {
    std::int64_t known = r_.pairs_.closing(d_, open);
    if (known != -2) return known;
  }
  std::string_view all = d_;
  std::size_t k = open + 1, limit = std::min(all.size(), open + kShortLinkText);
  std::string_view window = all.substr(0, limit);
  for (; (k = findEither(window, k, '[', ']')) < limit; ++k) {
    if (all[k - 1] == '\\') continue;
    if (all[k] == '[') return closingNested(open, k, limit);
    break;
  }
  if (k < limit) return static_cast<std::int64_t>(k);
  if (limit == all.size()) return -1;
  s_.computeBracketsFor();
  return s_.bracketAt(open);
}

// The rest of that scan from the first "[" inside the text, at k: the
// pairs that it closes are kept for the texts inside.
std::int64_t InlineParse::closingNested(std::size_t open, std::size_t k, std::size_t limit) {
  std::string_view all = d_;
  BracketPairs& pairs = r_.pairs_;
  pairs.base = all.data() + open;
  pairs.count = pairs.hint = 0;
  std::array<std::uint16_t, kShortLinkText> stack;
  std::size_t top = 0;
  std::string_view window = all.substr(0, limit);
  for (; (k = findEither(window, k, '[', ']')) < limit; ++k) {
    if (all[k - 1] == '\\') continue;
    if (all[k] == '[') {
      std::size_t at = pairs.count++;
      pairs.open[at] = static_cast<std::uint16_t>(k - open);
      pairs.close[at] = BracketPairs::kOpen;
      stack[top++] = static_cast<std::uint16_t>(at);
    } else if (top == 0) {
      break;
    } else {
      pairs.close[stack[--top]] = static_cast<std::uint16_t>(k - open);
    }
  }
  if (k < limit) return static_cast<std::int64_t>(k);
  if (limit == all.size()) return -1;
  s_.computeBracketsFor();
  return s_.bracketAt(open);
}

std::int64_t BracketPairs::closing(std::string_view text, std::size_t p) {
  const char* at = text.data() + p;
  if (at <= base || at >= base + kShortLinkText) return -2;
  auto off = static_cast<std::uint16_t>(at - base);
  // Texts inside are mostly asked in order: the entry after the last answer first.
  std::size_t found = hint;
  if (found >= count || open[found] != off) {
    std::uint16_t* end = open.data() + count;
    std::uint16_t* it = std::lower_bound(open.data(), end, off);
    if (it == end || *it != off) return -2;
    found = static_cast<std::size_t>(it - open.data());
  }
  hint = found + 1;
  std::uint16_t c = close[found];
  if (c == kOpen) return -2;
  std::size_t local = static_cast<std::size_t>(base + c - text.data());
  return local < text.size() ? static_cast<std::int64_t>(local) : -2;
}

// Whether the link text between open and close holds ch.
inline bool InlineParse::textHolds(char ch, std::size_t open, std::int64_t close) const {
  std::int64_t p = s_.nextOf(ch, open + 1);
  return p >= 0 && p < close;
}

// Where an inline link's address stops (absolute): at a quote or at the ")"
// that closes the "(" at paren; -1: nowhere. Short addresses are scanned;
// long ones are looked up, so that no position is scanned from more than once.
std::int64_t InlineParse::addressStop(std::string_view data, std::size_t open, std::size_t paren,
                                      std::size_t linkB) {
  if (!s_.parensReadyFor()) {
    std::size_t k = linkB, brace = 0, limit = std::min(data.size(), linkB + kShortLinkAddress);
    while (k < limit) {
      char ch = data[k];
      if (ch == '\\') {
        k += 2;
      } else if (ch == '(') {
        ++brace;
        ++k;
      } else if (ch == ')') {
        if (brace == 0) break;
        --brace;
        ++k;
      } else if (ch == '\'' || ch == '"') {
        break;
      } else {
        ++k;
      }
    }
    if (k < limit) return static_cast<std::int64_t>(open + k);
  }
  s_.computeParensFor();
  std::int64_t pm = s_.parenAt(paren);
  std::int64_t q = s_.quoteFrom(open + linkB);
  if (pm >= 0 && (q < 0 || pm < q)) return pm;
  return q;
}

// "(address "title")" after the link text, i at its "(" (data starts at
// the text's "["): the target, and the position after the ")" (0: none).
std::size_t InlineParse::inlineTarget(std::string_view data, std::size_t open, std::size_t i,
                                      LinkTarget& target) {
  std::size_t paren = open + i;
  std::size_t linkB = skipSpace(data, i + 1);
  std::int64_t stop = addressStop(data, open, paren, linkB);
  if (stop < 0) return 0;
  i = static_cast<std::size_t>(stop) - open;
  std::size_t linkE = i;
  std::size_t titleB = 0, titleE = 0;
  if (data[i] == '\'' || data[i] == '"') {
    ++i;
    titleB = i;
    char delim = data[titleB - 1];
    bool found = false;
    std::int64_t lp = s_.lastOf(s_.lastParen, ")");
    if (lp < static_cast<std::int64_t>(open + i)) return 0;
    while (i < data.size()) {
      if (data[i] == '\\') {
        ++i;
      } else if (data[i] == delim) {
        found = true;
      } else if (found && data[i] == ')') {
        break;
      }
      ++i;
    }
    if (i >= data.size()) return 0;
    titleE = i - 1;
    while (titleE > titleB && isSpace(data[titleE])) --titleE;
    if (data[titleE] != '\'' && data[titleE] != '"') {
      titleB = titleE = 0;
      linkE = i;
    }
  }
  while (linkE > linkB && isSpace(data[linkE - 1])) --linkE;
  if (linkB < linkE && data[linkB] == '<') ++linkB;
  if (linkE > linkB && data[linkE - 1] == '>') --linkE;
  if (linkE > linkB) target.link = data.substr(linkB, linkE - linkB);
  if (titleE > titleB) {
    target.title = data.substr(titleB, titleE - titleB);
    target.hasTitle = true;
  }
  return i + 1;
}

// The label that the link text itself gives (for "[text][]" and "[text]"):
// its line feeds read as blanks, none doubled.
void InlineParse::textLabel(std::string_view data, std::size_t txtE, bool multiline, std::string& id) {
  id.clear();
  if (!multiline) {
    id.assign(data.substr(1, txtE - 1));
    return;
  }
  for (std::size_t j = 1; j < txtE; ++j) {
    if (data[j] != '\n') {
      id += data[j];
    } else if (data[j - 1] != ' ') {
      id += ' ';
    }
  }
}

// Looks a label up (without regard to case) and spends the budget on it.
bool InlineParse::referenceTarget(std::string& id, LinkTarget& target) {
  for (char& ch : id) ch = toLower(ch);
  Reference ref;
  if (!r_.refs_.find(id, ref)) return false;
  ++r_.referencesFound_;
  if (!spendOnReference(ref)) return false;
  target.link = ref.link;
  target.title = ref.title;
  target.hasTitle = ref.hasTitle;
  return true;
}

// "[id]" or "[]" after the link text, i at its "[": the target, and the
// position after the "]" (0: none).
std::size_t InlineParse::fullReference(std::string_view data, std::size_t open, std::int64_t close,
                                       std::size_t i, LinkTarget& target) {
  std::size_t txtE = static_cast<std::size_t>(close) - open;
  std::size_t linkB = ++i;
  std::int64_t lb = s_.lastOf(s_.lastBracket, "]");
  if (lb < static_cast<std::int64_t>(open + i)) return 0;
  i = skipUntilChar(data, i, ']');
  if (i >= data.size()) return 0;
  std::string& id = r_.id_;
  if (linkB == i) {
    if (textHolds(']', open, close)) return 0;
    textLabel(data, txtE, textHolds('\n', open, close), id);
  } else {
    id.assign(data.substr(linkB, i - linkB));
  }
  return referenceTarget(id, target) ? i + 1 : 0;
}

// "[text]" alone names a reference by its text.
inline __attribute__((always_inline)) bool InlineParse::shortcutReference(std::string_view data,
                                                                      std::size_t open, std::int64_t close,
                                                                      LinkTarget& target) {
  if (r_.refs_.empty() || textHolds(']', open, close)) return false;
  std::size_t txtE = static_cast<std::size_t>(close) - open;
  textLabel(data, txtE, textHolds('\n', open, close), r_.id_);
  return referenceTarget(r_.id_, target);
}

// The tag of an image, or a link around its rendered text.
void InlineParse::writeLink(bool image, std::string_view address, const LinkTarget& target,
                            std::string_view text) {
  auto writeTitle = [&] {
    if (target.hasTitle && !target.title.empty()) {
      out_.put(" title=\"");
      escapeHtml(out_, target.title);
      out_.put('"');
    }
  };
  if (image) {
    out_.put("<img src=\"");
    escapeLink(out_, address);
    out_.put("\" alt=\"");
    r_.text(text);
    out_.put('"');
    writeTitle();
    out_.put('>');
    return;
  }
  out_.put("<a href=\"");
  escapeLink(out_, address);
  out_.put('"');
  writeTitle();
  out_.put('>');
  bool was = r_.insideLink_;
  r_.insideLink_ = true;
  r_.parse(text);
  r_.insideLink_ = was;
  out_.put("</a>");
}

// "[text](address "title")", "[text][id]", "[text][]" or "[text]", and the
// same behind "!" for an image.
std::size_t InlineParse::link(std::size_t off, bool image, Pending& pend) {
  std::string_view all = d_;
  if (!image && r_.insideLink_ && off > 0 && all[off - 1] == '[') return 0;
  std::size_t open = image ? off + 1 : off;
  // No "]" after it: no link text.
  if (s_.lastOf(s_.lastBracket, "]") <= static_cast<std::int64_t>(open)) return 0;
  std::int64_t close = closingBracket(open);
  if (close < 0) return 0;
  std::string_view data = all.substr(open);
  std::size_t txtE = static_cast<std::size_t>(close) - open;
  std::size_t i = skipSpace(data, txtE + 1);
  LinkTarget target;
  if (i < data.size() && data[i] == '(') {
    i = inlineTarget(data, open, i, target);
  } else if (i + 1 < data.size() && data[i] == '[') {
    i = fullReference(data, open, close, i, target);
  } else {
    i = shortcutReference(data, open, close, target) ? txtE + 1 : 0;
  }
  if (i == 0) return 0;

  std::string buf;
  std::string_view address = unescaped(target.link, buf);
  if (address.empty() || (!image && txtE <= 1)) return 0;
  commit(pend);
  writeLink(image, address, target, data.substr(1, txtE - 1));
  return image ? i + 1 : i;
}

namespace {

enum class Autolink { None, Normal, Email };

// The length of an e-mail address with one "@" up to its ">", or 0.
std::size_t mailtoAutolinkLength(std::string_view d) {
  int at = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    char c = d[i];
    if (isAlnum(c)) continue;
    switch (c) {
      case '@':
        ++at;
        break;
      case '-':
      case '.':
      case '_':
        break;
      case '>':
        return at == 1 ? i + 1 : 0;
      default:
        return 0;
    }
  }
  return 0;
}

}  // namespace

std::size_t InlineParse::leftAngle(std::size_t off, Pending& pend) {
  std::string_view d = d_.substr(off);
  // comments, across lines
  if (d.size() >= 5 && d.starts_with("<!--")) {
    std::int64_t last = s_.lastOf(s_.lastCommentEnd, "-->");
    if (last >= static_cast<std::int64_t>(off + 2)) {
      std::size_t e = d.find("-->", 2);
      if (e != std::string_view::npos && e >= 2) {
        commit(pend);
        out_.put(d.substr(0, e + 3));
        return e + 3;
      }
    }
  }
  if (d.size() < 3) return 0;
  std::size_t i = d[1] == '/' ? 2 : 1;
  if (!isAlnum(d[i])) return 0;
  Autolink kind = Autolink::None;
  while (i < d.size() && kSchemeBytes[static_cast<unsigned char>(d[i])]) ++i;
  if (i > 1 && i < d.size() && d[i] == '@') {
    if (std::size_t j = mailtoAutolinkLength(d.substr(i))) {
      std::string buf;
      std::string_view addr = unescaped(d.substr(1, i + j - 2), buf);
      commit(pend);
      out_.put("<a href=\"mailto:");
      escapeLink(out_, addr);
      out_.put("\">");
      r_.text(addr);
      out_.put("</a>");
      return i + j;
    }
  }
  if (i > 2 && i < d.size() && d[i] == ':') {
    kind = Autolink::Normal;
    ++i;
  }
  if (i >= d.size()) return 0;
  if (kind == Autolink::Normal) {
    std::size_t j = i;
    // The scan below visits every position after the ":" that a scan from
    // an earlier start visited, so it ends where that one ended.
    if (s_.angleFailFrom >= 0 && static_cast<std::int64_t>(off + i) >= s_.angleFailFrom) return 0;
    while (i < d.size()) {
      std::uint8_t b = 0;
      while (i < d.size() && (b = kAngleBytes[static_cast<unsigned char>(d[i])]) == 0) ++i;
      if (b != kAngleBackslash) break;
      i += 2;
    }
    if (i >= d.size()) {
      s_.angleFailFrom = static_cast<std::int64_t>(off + j);
      return 0;
    }
    if (i > j && d[i] == '>') {
      std::string buf;
      std::string_view url = unescaped(d.substr(1, i - 1), buf);
      std::string_view shown = url;
      if (hasPrefixFold(shown, "mailto://")) shown.remove_prefix(9);
      else if (hasPrefixFold(shown, "mailto:")) shown.remove_prefix(7);
      commit(pend);
      out_.put("<a href=\"");
      escapeLink(out_, url);
      out_.put("\">");
      r_.text(shown);
      out_.put("</a>");
      return i + 1;
    }
  }
  // an HTML tag: up to the next ">"
  std::int64_t lastGt = s_.lastOf(s_.lastGt, ">");
  if (lastGt < static_cast<std::int64_t>(off + i)) return 0;
  std::size_t gt = d.find('>', i);
  if (gt == std::string_view::npos) return 0;
  std::string_view tag = d.substr(0, gt + 1);
  if (tag.size() > 2 && toLower(tag[1]) == 'a' && (isSpace(tag[2]) || tag[2] == '>')) {
    ++r_.rawAnchorDepth_;
  } else if (tag.size() > 3 && tag[1] == '/' && toLower(tag[2]) == 'a' &&
             (isSpace(tag[3]) || tag[3] == '>')) {
    if (r_.rawAnchorDepth_ > 0) --r_.rawAnchorDepth_;
  }
  commit(pend);
  out_.put(tag);
  return gt + 1;
}

// A backslash before one of Markdown's punctuation characters makes it
// literal ("$" included, for math); at a line end (or the end of the text)
// it is a line break.
std::size_t InlineParse::escape(std::size_t off, Pending& pend) {
  std::string_view d = d_.substr(off);
  if (d.size() <= 1 || d[1] == '\n') {
    commit(pend);
    out_.put("<br>\n");
    return d.size() <= 1 ? 1 : 2;
  }
  if (!isEscapable(d[1])) return 0;
  commit(pend);
  r_.text(d.substr(1, 1));
  return 2;
}

// Numeric references become the character; named ones pass unchanged.
std::size_t InlineParse::entity(std::size_t off, Pending& pend) {
  std::string_view d = d_.substr(off);
  std::size_t i = 1;
  if (i < d.size() && d[i] == '#') {
    ++i;
    bool hex = i < d.size() && (d[i] == 'x' || d[i] == 'X');
    if (hex) ++i;
    std::size_t digits = i;
    std::uint64_t cp = 0;
    while (i < d.size() && (hex ? std::isxdigit(static_cast<unsigned char>(d[i])) != 0 : isDigit(d[i]))) {
      if (cp <= 0x10FFFF) {
        char c = d[i];
        int v = isDigit(c) ? c - '0' : (toLower(c) - 'a' + 10);
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint64_t>(v);
      }
      ++i;
    }
    if (i == digits || i >= d.size() || d[i] != ';') return 0;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    std::string s;
    appendUtf8(s, static_cast<std::uint32_t>(cp));
    commit(pend);
    r_.text(s);
    return i + 1;
  }
  if (i >= d.size() || !isLetter(d[i])) return 0;
  while (i < d.size() && isAlnum(d[i])) ++i;
  if (i >= d.size() || d[i] != ';') return 0;
  commit(pend);
  if (d.substr(0, i + 1) == "&amp;") {
    r_.text("&");
    return i + 1;
  }
  out_.put(d.substr(0, i + 1));
  return i + 1;
}

// The scheme is one of the bare ones (the caller found it before the
// colon, at a word's start): "//" and a letter or digit must follow (for
// "file", also a "/"), or for "mailto" the letter or digit at once.
std::size_t InlineParse::autolink(std::size_t off, std::size_t colon, Pending& pend) {
  if (r_.insideLink_ || r_.rawAnchorDepth_ > 0) return 0;
  std::size_t n = d_.size();
  if (colon - off == 6) {
    if (colon + 1 >= n || !isAlnum(d_[colon + 1])) return 0;
  } else {
    if (colon + 3 >= n || d_[colon + 1] != '/' || d_[colon + 2] != '/') return 0;
    char next = d_[colon + 3];
    if (!isAlnum(next) && !(next == '/' && toLower(d_[off]) == 'f' && colon - off == 4)) return 0;
  }
  std::string_view d = d_.substr(off);
  std::size_t linkEnd = colon + 1 - off;
  std::uint8_t seen = 0;
  for (; linkEnd < d.size(); ++linkEnd) {
    std::uint8_t b = kUrlBytes[static_cast<unsigned char>(d[linkEnd])];
    if (b & kUrlEnd) break;
    seen |= b;
  }
  auto before = [&](std::size_t k) { return k >= 2 ? d[k - 2] : '\0'; };
  if ((d[linkEnd - 1] == '.' || d[linkEnd - 1] == ',') && before(linkEnd) != '\\') --linkEnd;
  if (d[linkEnd - 1] == ';' && before(linkEnd) != '\\' && !endsWithEntity(d.substr(0, linkEnd))) {
    --linkEnd;
  }
  char last = d[linkEnd - 1];
  char copen = last == '"' ? '"' : last == '\'' ? '\'' : last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : 0;
  if (copen != 0) {
    // A final closing mark belongs to the address only when the address
    // holds as many opening marks as closing ones.
    int opening = 0, closing = 0;
    for (std::size_t k = 0; k < linkEnd; ++k) {
      if (d[k] == copen) ++opening;
      else if (d[k] == last) ++closing;
    }
    if (copen == last ? closing % 2 != 0 : opening != closing) --linkEnd;
  }
  std::string buf;
  std::string_view url = seen & kUrlBackslash ? unescaped(d.substr(0, linkEnd), buf) : d.substr(0, linkEnd);
  if (url.empty()) return linkEnd;
  commit(pend);
  if (!(seen & (kUrlAmp | kUrlEscaped | kUrlSmart)) && plainLink(url)) return linkEnd;
  out_.put("<a href=\"");
  // What the scan saw tells when escaping and smart punctuation have
  // nothing to do (an unescaped address holds no byte it did not see).
  if (seen & kUrlAmp) escapeLink(out_, url);
  else if (seen & kUrlEscaped) escapeHtml(out_, url);
  else out_.put(url);
  out_.put("\">");
  if (seen & kUrlSmart) r_.text(url);
  else out_.put(url);
  out_.put("</a>");
  return linkEnd;
}

// "$" text "$": inline math.
std::size_t InlineParse::math(std::size_t off, Pending& pend) {
  std::string_view d = d_.substr(off);
  if (d.size() <= 2 || d[1] == '$') return 0;
  std::size_t end = d.find('$', 1);
  if (end == std::string_view::npos) return 0;
  commit(pend);
  out_.put("<span class=\"math inline\">\\(");
  escapeHtml(out_, d.substr(1, end - 1));
  out_.put("\\)</span>");
  return end + 1;
}

}  // namespace md
