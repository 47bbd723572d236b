// The block pass: splits the text into block-level constructs line by line.
#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <cstring>

#include "md/chars.h"
#include "md/ids.h"
#include "md/parser.h"

namespace md {
namespace {

std::uint8_t cellFlags(Align align, bool header) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(align) | (header ? CellHeader : 0));
}

bool canContain(Kind parent, Kind child) {
  switch (parent) {
    case Kind::List:
      return child == Kind::ListItem;
    case Kind::Document:
    case Kind::BlockQuote:
    case Kind::ListItem:
    case Kind::Figure:
      return child != Kind::ListItem;
    case Kind::Table:
      return child == Kind::TableHeader || child == Kind::TableBody || child == Kind::TableFooter;
    case Kind::TableHeader:
    case Kind::TableBody:
    case Kind::TableFooter:
      return child == Kind::TableRow;
    case Kind::TableRow:
      return child == Kind::TableCell;
    default:
      return false;
  }
}

// The tags that open an HTML block.
bool isBlockTag(std::string_view t) {
  static constexpr std::string_view kTags[] = {
      "address", "article", "aside",  "blockquote", "canvas",   "dd",     "del",     "details",
      "dialog",  "div",     "dl",     "dt",         "fieldset", "figcaption", "figure", "footer",
      "form",    "h1",      "h2",     "h3",         "h4",       "h5",     "h6",      "header",
      "hgroup",  "iframe",  "ins",    "li",         "main",     "math",   "nav",     "noscript",
      "ol",      "output",  "p",      "pre",        "progress", "script", "section", "style",
      "summary", "table",   "ul",     "video"};
  for (std::string_view k : kTags) {
    if (k == t) return true;
  }
  return false;
}

std::size_t lineEnd(std::string_view d, std::size_t i) { return skipUntilChar(d, i, '\n'); }

// Position after the line that starts at i (past its line feed, if any).
std::size_t nextLine(std::string_view d, std::size_t i) {
  std::size_t e = lineEnd(d, i);
  return e < d.size() ? e + 1 : e;
}

// The length of a fence line at the start of data (with its line feed), or
// 0; the marker and the language word come back through the arguments.
std::size_t fenceLine(std::string_view data, std::string_view* syntax, std::string_view& marker,
                        std::string_view oldMarker) {
  std::size_t i = 0, n = data.size();
  while (i < n && i < 3 && data[i] == ' ') ++i;
  if (i >= n || (data[i] != '~' && data[i] != '`')) return 0;
  char c = data[i];
  std::size_t start = i;
  while (i < n && data[i] == c) ++i;
  if (i - start < 3) return 0;
  marker = data.substr(start, i - start);
  if (!oldMarker.empty()) {
    if (marker != oldMarker) return 0;
    i = skipChar(data, i, ' ');
    if (i == n) return i;
    if (data[i] != '\n') return 0;
    return i + 1;
  }
  // The first word after an opening fence names the language; the rest of
  // the line is not part of it.
  while (i < n && (data[i] == ' ' || data[i] == '\t')) ++i;
  std::size_t synStart = i;
  if (i < n && data[i] == '{') {
    std::size_t close = i + 1;
    while (close < n && data[close] != '}' && data[close] != '\n') ++close;
    if (close < n && data[close] == '}') {
      std::size_t b = i + 1, e = close;
      while (b < e && isSpace(data[b])) ++b;
      while (e > b && isSpace(data[e - 1])) --e;
      std::size_t w = b;
      while (w < e && !isSpace(data[w])) ++w;
      if (syntax) *syntax = data.substr(b, w - b);
      i = close + 1;
      synStart = n;  // handled
    }
  }
  if (synStart != n) {
    while (i < n && !isSpace(data[i])) ++i;
    if (syntax) *syntax = data.substr(synStart, i - synStart);
  }
  if (c == '`') {
    // A backtick fence's info text holds no backtick; otherwise the line is
    // an inline code span.
    std::size_t e = lineEnd(data, start + marker.size());
    if (data.substr(start + marker.size(), e - start - marker.size()).find('`') !=
        std::string_view::npos) {
      return 0;
    }
  }
  std::size_t e = lineEnd(data, i);
  return e < n ? e + 1 : e;
}

// Moves n bytes from `from` to `to`, which is not after it, without a call:
// most runs are lines, written a few times over as containers nest.
void moveDown(char* to, const char* from, std::size_t n) {
  if (to == from) return;
#ifdef __SSE2__
  if (n >= 16) {
    // Forwards, each piece read before it is written: a store reaches no
    // byte that is still to be read. The last piece is read first.
    __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
    for (std::size_t k = 0; k + 16 < n; k += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), v);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), tail);
    return;
  }
#else
  if (n > 16) {
    std::memmove(to, from, n);
    return;
  }
#endif
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}

// Bytes that may begin a construct other than a paragraph or a table, first
// on a line or after at most three blanks.
constexpr std::array<bool, 256> kBlockLeads = byteSet(" \t\n{<#%`~*-_>+:$=[0123456789");

// The byte after at most three blanks (a line feed for an empty text).
char leadOf(std::string_view data) {
  std::size_t k = skipCharN(data, 0, ' ', 3);
  return k < data.size() ? data[k] : '\n';
}

// ">" after at most three blanks, with one blank after it taken too.
inline __attribute__((always_inline)) std::size_t quotePrefixOf(std::string_view data) {
  std::size_t i = 0, n = data.size();
  // Most quoted lines start with their marker.
  if (n >= 2 && data[0] == '>') return data[1] == ' ' ? 2 : 1;
  while (i < 3 && i < n && data[i] == ' ') ++i;
  if (i < n && data[i] == '>') {
    if (i + 1 < n && data[i + 1] == ' ') return i + 2;
    return i + 1;
  }
  return 0;
}

// The text after its first n bytes (n at most its size), without the
// bounds check of substr: these run once per line and level.
inline std::string_view after(std::string_view s, std::size_t n) {
  return std::string_view(s.data() + n, s.size() - n);
}

// A line that can only be text (or a table's header): most lines.
bool isTextLine(std::string_view data) {
  std::size_t k = skipCharN(data, 0, ' ', 3);
  return k < data.size() && !kBlockLeads[static_cast<unsigned char>(data[k])];
}

}  // namespace

// Where a search that failed from some position of a buffer is known to fail
// again: later starts in the same buffer only see a part of what it saw.
struct FailMemo {
  std::unordered_map<std::string, const char*> from;
  static std::string key(std::string_view data, std::string_view what) {
    std::string k(what);
    const char* end = data.data() + data.size();
    k.append(reinterpret_cast<const char*>(&end), sizeof end);
    return k;
  }
  bool knownToFail(std::string_view data, std::string_view what) const {
    auto it = from.find(key(data, what));
    return it != from.end() && data.data() >= it->second;
  }
  void failed(std::string_view data, std::string_view what) {
    auto [it, inserted] = from.emplace(key(data, what), data.data());
    if (!inserted && data.data() < it->second) it->second = data.data();
  }

  // First occurrence of what in data (npos: none). A search that starts
  // between an earlier start and its answer gets that answer again.
  struct Span {
    const char* start;
    const char* found;  // nullptr: none up to the end
  };
  std::unordered_map<std::string, Span> nexts;
  // The last search's place, for the next one over the same buffer and
  // text (a run of blocks that start alike asks the same).
  const char* lastEnd = nullptr;
  std::string lastWhat;
  Span* last = nullptr;
  std::size_t next(std::string_view data, std::string_view what) {
    const char* s = data.data();
    const char* end = s + data.size();
    Span* span = nullptr;
    if (last && lastEnd == end && sameText(lastWhat, what)) {
      span = last;
    } else {
      span = &nexts.try_emplace(key(data, what), Span{nullptr, nullptr}).first->second;
      last = span;
      lastEnd = end;
      lastWhat.assign(what);
    }
    if (span->start && s >= span->start && (span->found == nullptr || s <= span->found)) {
      return span->found ? static_cast<std::size_t>(span->found - s) : std::string_view::npos;
    }
    std::size_t p = data.find(what);
    *span = Span{s, p == std::string_view::npos ? nullptr : s + p};
    return p;
  }
};


// The lines of a buffer that can close a fence, by marker, so that an
// opening fence finds its closer without a scan (keyed by the buffer's end).
struct FenceIndex {
  std::unordered_map<const char*, std::unordered_map<std::string, std::vector<const char*>>> byBuffer;

  const std::vector<const char*>* closers(std::string_view data, std::string_view marker) {
    const char* end = data.data() + data.size();
    auto it = byBuffer.find(end);
    if (it == byBuffer.end()) it = byBuffer.emplace(end, build(data)).first;
    auto m = it->second.find(std::string(marker));
    return m == it->second.end() ? nullptr : &m->second;
  }

  // The lines are found from their marks: a run of "`" or "~" with at most
  // three blanks before it on its line and only blanks after it.
  static std::unordered_map<std::string, std::vector<const char*>> build(std::string_view d) {
    std::unordered_map<std::string, std::vector<const char*>> index;
    for (std::size_t i = 0; (i = findEither(d, i, '`', '~')) < d.size();) {
      std::size_t s = i;
      i = skipChar(d, i, d[s]);
      std::size_t line = s;
      while (line > 0 && s - line < 3 && d[line - 1] == ' ') --line;
      if (i - s < 3 || (line > 0 && d[line - 1] != '\n')) continue;
      std::size_t k = skipChar(d, i, ' ');
      if (k == d.size() || d[k] == '\n') index[std::string(d.substr(s, i - s))].push_back(d.data() + line);
    }
    return index;
  }
};


struct Parser::BlockMemo {
  FailMemo fail;
  FenceIndex fences;
};

void Parser::MemoDeleter::operator()(BlockMemo* m) const { delete m; }

Parser::Parser(WorkBytes& work, TextStore& text)
    : work_(work), text_(text), log_(work), memo_(new BlockMemo) {}

// Bytes of output that one event may add beyond its text: tags, attributes
// and line feeds.
constexpr std::size_t kEventBound = 64;
// Output bytes per byte of inline text at most (an inline formula around a
// double quote: 3 bytes give 44).
constexpr std::size_t kInlineBound = 16;
std::size_t inlineBound(std::string_view text) { return kInlineBound * text.size(); }

// What an event adds to the page beyond its text, as a rule (the bound
// above holds always): the first room given to the page.
constexpr std::size_t kEventEstimate = 16;

// Output bytes per byte of escaped text at most ("&quot;").
constexpr std::size_t kEscapeBound = 6;

// Closes open blocks until one can hold a block of this kind.
inline __attribute__((always_inline)) void Parser::closeFor(Kind kind) {
  // The document holds every block but items (the most common case), and
  // most blocks go right into the innermost one.
  if (stack_.back().kind == Kind::Document && kind != Kind::ListItem) return;
  if (canContain(stack_.back().kind, kind)) return;
  closeForRare(kind);
}

void Parser::closeForRare(Kind kind) {
  while (!canContain(stack_.back().kind, kind)) {
    log_.reserve();
    log_.byte(kClose | static_cast<std::uint8_t>(stack_.back().kind));
    stack_.pop_back();
  }
}

// Closes open blocks until depth remain.
void Parser::closeTo(std::size_t depth) {
  while (stack_.size() > depth) {
    log_.reserve();
    log_.byte(kClose | static_cast<std::uint8_t>(stack_.back().kind));
    stack_.pop_back();
  }
}

// Opens a container below the innermost one that can hold it; returns its
// depth in the stack.
std::size_t Parser::open(Kind kind) {
  closeFor(kind);
  log_.reserve();
  log_.byte(kOpen | static_cast<std::uint8_t>(kind));
  stack_.push_back({kind, nullptr});
  bound_ += 2 * kEventBound;
  estimate_ += 2 * kEventEstimate;
  return stack_.size() - 1;
}

std::size_t Parser::openWithFlags(Kind kind, std::uint8_t flags) {
  closeFor(kind);
  std::uint8_t* at = log_.reserve();
  log_.byte(kOpen | static_cast<std::uint8_t>(kind));
  log_.byte(flags);
  stack_.push_back({kind, at + 1});
  bound_ += 2 * kEventBound;
  estimate_ += 2 * kEventEstimate;
  return stack_.size() - 1;
}

// A block without children: its text, parsed inline later or copied.
void Parser::leaf(Kind kind, std::string_view text) {
  closeFor(kind);
  log_.reserve();
  log_.byte(kLeaf | static_cast<std::uint8_t>(kind));
  if (kind != Kind::HorizontalRule) log_.span(text);
  bool inlineText = kind == Kind::Paragraph || kind == Kind::Caption;
  bound_ += kEventBound + (inlineText ? inlineBound(text) : text.size() * kEscapeBound);
  estimate_ += kEventEstimate;
}

void Parser::codeLeaf(std::string_view text, std::string_view info) {
  closeFor(Kind::CodeBlock);
  log_.reserve();
  log_.byte(kLeaf | static_cast<std::uint8_t>(Kind::CodeBlock));
  log_.span(text);
  log_.span(info);
  bound_ += kEventBound + (text.size() + info.size()) * kEscapeBound;
  estimate_ += kEventEstimate + info.size();
}

void Parser::cellLeaf(std::uint8_t flags, int colspan, std::string_view text) {
  closeFor(Kind::TableCell);
  log_.reserve();
  log_.byte(kLeaf | static_cast<std::uint8_t>(Kind::TableCell));
  log_.byte(flags);
  log_.varint(static_cast<std::uint64_t>(colspan));
  log_.span(text);
  bound_ += kEventBound + inlineBound(text);
  estimate_ += kEventEstimate;
}

// Length of a first line made only of blanks and tabs (with its line feed), or 0.
std::size_t Parser::blankLine(std::string_view data) const {
  if (data.empty()) return 0;
  std::size_t i = skipBlanks(data, 0);
  if (i < data.size() && data[i] != '\n') return 0;
  return skipCharN(data, i, '\n', 1);
}

namespace {

// The level of a "#" heading's first line (one to six marks and a blank: a
// word right after the marks is no heading), or 0.
inline std::size_t headingLevel(std::string_view data) {
  if (data.empty() || data[0] != '#') return 0;
  std::size_t level = skipCharN(data, 0, '#', 6);
  return level < data.size() && data[level] == ' ' ? level : 0;
}

}  // namespace

// Parses a buffer of lines into blocks below the tip, one nesting level down.
void Parser::block(std::string_view data) {
  // Deeper containers are left out of the output.
  if (nesting_ >= kMaxNesting) return;
  ++nesting_;
  blockNoDepth(data);
  --nesting_;
}

// The constructs are tried in a fixed order at the start of every block.
void Parser::blockNoDepth(std::string_view data) {
  while (!data.empty()) {
    if (isTextLine(data)) {
      // A last line of text without a bar is a paragraph of its own (most
      // items' texts): no table can start on it, and nothing follows it.
      bool bar = false;
      std::size_t eol = lineEndNoting(data, 0, '|', bar);
      if (!bar && eol + 1 >= data.size()) {
        addParagraph(data);
        return;
      }
      // A table's header line holds a bar; the paragraph need not read
      // its first line again.
      if (!bar) {
        data.remove_prefix(paragraph(data, eol));
        continue;
      }
      if (std::size_t n = table(data)) {
        data.remove_prefix(n);
      } else {
        data.remove_prefix(paragraph(data));
      }
      continue;
    }
    // Each construct is tried only where its first byte (on the line or
    // after at most three blanks) could begin it.
    char first = data[0], lead = leadOf(data);
    if (lead == '{' || lead == '<') {
      if (std::size_t n = include(data)) {
        data.remove_prefix(n);
        continue;
      }
    }
    if (std::size_t level = first == '#' ? headingLevel(data) : 0) {
      // A run of headings is read here, without the tries above per line.
      do {
        std::size_t n = plainPrefixHeading(data, level);
        data.remove_prefix(n > 0 ? n : prefixHeading(data));
        level = headingLevel(data);
      } while (level > 0);
      continue;
    }
    if (first == '<') {
      if (std::size_t n = html(data)) {
        data.remove_prefix(n);
        continue;
      }
    }
    if (first == '%') {
      if (std::size_t n = titleBlock(data)) {
        data.remove_prefix(n);
        continue;
      }
    }
    bool blank = lead == ' ' || lead == '\t' || lead == '\n';
    if (blank) {
      if (std::size_t n = blankLine(data)) {
        data.remove_prefix(n);
        continue;
      }
      if (codePrefix(data) > 0) {
        data.remove_prefix(code(data));
        continue;
      }
    }
    if (lead == '`' || lead == '~') {
      if (std::size_t n = fencedCodeBlock(data, Mode::Add)) {
        data.remove_prefix(n);
        continue;
      }
    }
    bool rule = lead == '*' || lead == '-' || lead == '_';
    if (rule && isHRule(data)) {
      leaf(Kind::HorizontalRule, {});
      data.remove_prefix(nextLine(data, 0));
      continue;
    }
    if (lead == '>' && quotePrefix(data) > 0) {
      data.remove_prefix(quote(data));
      continue;
    }
    // Only a line with a bar starts a table; a paragraph, if it comes to
    // that, need not read this line again.
    bool bar = false;
    std::size_t eol = lineEndNoting(data, 0, '|', bar);
    if (bar) {
      if (std::size_t n = table(data)) {
        data.remove_prefix(n);
        continue;
      }
    }
    if ((lead == '*' || lead == '+' || lead == '-') && uliPrefix(data) > 0) {
      data.remove_prefix(list(data, 0));
      continue;
    }
    if (isDigit(lead) && oliPrefix(data) > 0) {
      data.remove_prefix(list(data, ListOrdered));
      continue;
    }
    if (first == ':' && dliPrefix(data) > 0) {
      data.remove_prefix(list(data, ListDefinition));
      continue;
    }
    if (first == '$') {
      if (std::size_t n = blockMath(data)) {
        data.remove_prefix(n);
        continue;
      }
    }
    data.remove_prefix(paragraph(data, bar ? std::string_view::npos : eol));
  }
}

// "{{path}}" with an optional "[address]", or the same behind "<": removed,
// since no include reader is configured.
std::size_t Parser::include(std::string_view data) {
  if (data[0] != '{' && data[0] != ' ' && data[0] != '<') return 0;
  std::size_t i = skipCharN(data, 0, ' ', 3);
  std::size_t extra = 0;
  if (i < data.size() && data[i] == '<') {
    extra = i + 1;
    data.remove_prefix(extra);
    i = skipCharN(data, 0, ' ', 3);
  }
  if (data.size() < i + 3 || data[i] != '{' || data[i + 1] != '{') return 0;
  std::size_t close = memo_->fail.next(data.substr(i + 2), "}");
  if (close == std::string_view::npos) return 0;
  close += i + 2;
  if (close + 1 >= data.size() || data[close + 1] != '}') return 0;
  std::size_t end = close + 2;
  if (end < data.size() && data[end] == '[') {
    std::size_t rb = memo_->fail.next(data.substr(end + 1), "]");
    if (rb == std::string_view::npos) return 0;
    end = end + 1 + rb + 1;
  }
  return extra + end;
}

bool Parser::isPrefixHeading(std::string_view data) const { return headingLevel(data) > 0; }

// An automatic id is made from the heading's text and claimed at once; an
// explicit one is claimed once the whole document is read, in a slot kept
// for its suffix.
void Parser::addHeading(int level, std::string_view content, std::string_view explicitId, bool title) {
  closeFor(Kind::Heading);
  std::uint8_t flags = static_cast<std::uint8_t>(level);
  if (title) flags |= HeadingTitle;
  if (!title && !explicitId.empty()) flags |= HeadingExplicitId;
  if (!title && explicitId.empty()) {
    std::string_view name = anchorNameInto(content, idRoom_);
    // An id that reads as its heading's text is not written again.
    addAutoHeading(flags, content, name, sameText(name, content) ? std::string_view() : name, false);
    return;
  }
  log_.reserve(Log::kSuffixSlot);
  log_.byte(kHeading | flags);
  log_.span(content);
  // The heading in the body and in the contents list, its id twice in each.
  bound_ += 2 * kEventBound + 2 * inlineBound(content);
  if (title) return;
  ++headingCount_;
  plainHeadings_ = false;
  log_.span(explicitId);
  explicitIds_.push_back({explicitId, log_.suffixSlot()});
  bound_ += 4 * (explicitId.size() * kEscapeBound + 21);
  estimate_ += 2 * kEventEstimate + 2 * explicitId.size();
}

// A heading with an automatic id: name is its anchor name, id the same
// unless it reads as the text (then empty); plain: the text is known to be
// letters, digits and blanks only.
inline __attribute__((always_inline)) void Parser::addAutoHeading(std::uint8_t flags, std::string_view content,
                                                                  std::string_view name, std::string_view id,
                                                                  bool plain) {
  log_.reserve(id.size() + Log::kSuffixSlot);
  log_.byte(kHeading | flags);
  log_.span(content);
  bound_ += 2 * kEventBound + 2 * inlineBound(content);
  ++headingCount_;
  if (plainHeadings_) {
    std::string_view shown = id.empty() ? content : id;
    plainHeadings_ = plain ? shown.size() + content.size() <= kPlainHeadingMax : isPlainHeadingText(shown, content);
  }
  // The id table keeps the id as the log holds it: no copy of its own.
  log_.varint(id.size());
  std::string_view logged = log_.bytes(id);
  std::uint64_t suffix = ids_.claim(name, id.empty() ? content : logged);
  log_.suffix(suffix);
  bound_ += 4 * (name.size() + 21);
  estimate_ += 2 * kEventEstimate + 2 * (name.size() + (suffix ? 8 : 0));
}

namespace {

// What a byte of a heading's text tells the fast path: kPlainByte for
// letters, digits and blanks (no closing mark, id, escape or line end among
// them), kOwnNameByte too for those that an anchor name keeps as they are.
constexpr std::uint8_t kPlainByte = 1, kOwnNameByte = 2;
constexpr std::array<std::uint8_t, 256> makeHeadingBytes() {
  std::array<std::uint8_t, 256> t{};
  t[' '] = kPlainByte;
  for (int c = 0; c < 128; ++c) {
    if (kAnchorBytes[c] != 0) t[c] = kAnchorBytes[c] == c ? kPlainByte | kOwnNameByte : kPlainByte;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kHeadingBytes = makeHeadingBytes();

}  // namespace

// Most headings hold letters, digits and blanks only: their line is read
// once, and a text that is its own anchor name needs no name made. Returns
// the line's length, or 0 for a text that needs prefixHeading.
inline __attribute__((always_inline)) std::size_t Parser::plainPrefixHeading(std::string_view data,
                                                                             std::size_t level) {
  std::size_t i = skipChar(data, level, ' ');
  std::uint8_t seen = kPlainByte | kOwnNameByte;
  std::size_t e = i;
  while (e < data.size() && kHeadingBytes[static_cast<unsigned char>(data[e])] != 0) {
    seen &= kHeadingBytes[static_cast<unsigned char>(data[e])];
    ++e;
  }
  if (e < data.size() && data[e] != '\n') return 0;
  std::size_t skip = e < data.size() ? e + 1 : e;
  if ((seen & kOwnNameByte) && e > i) {
    closeFor(Kind::Heading);
    std::string_view text(data.data() + i, e - i);
    addAutoHeading(static_cast<std::uint8_t>(level), text, text, {}, true);
    return skip;
  }
  while (e > i && data[e - 1] == ' ') --e;
  addHeading(static_cast<int>(level), data.substr(i, e - i), {}, false);
  return skip;
}

// A "#" heading: closing marks and an explicit "{#id}" are taken off the text.
std::size_t Parser::prefixHeading(std::string_view data) {
  std::size_t level = skipCharN(data, 0, '#', 6);
  std::size_t i = skipChar(data, level, ' ');
  std::size_t end = lineEnd(data, i);
  std::size_t skip = end < data.size() ? end + 1 : end;
  std::string_view id;
  std::string_view after;
  std::size_t j = i;
  while (j + 1 < end && (data[j] != '{' || data[j + 1] != '#')) ++j;
  std::size_t k = j + 1;
  while (k < end && data[k] != '}') ++k;
  if (j + 1 < end && k < end) {
    id = data.substr(j + 2, k - j - 2);
    after = data.substr(k + 1, end - k - 1);
    end = j;
  }
  auto trimClosing = [&](std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && s[e - 1] == ' ') --e;
    while (e > 0 && s[e - 1] == '#' && !isBackslashEscaped(s, e - 1)) --e;
    while (e > 0 && s[e - 1] == ' ') --e;
    return s.substr(0, e);
  };
  std::string_view text = data.substr(i, end - i);
  // Text after an explicit id stays in the heading.
  std::string_view rest = trimClosing(after);
  if (rest.find_first_not_of(' ') == std::string_view::npos) rest = {};
  if (rest.empty()) {
    text = trimClosing(text);
  } else {
    // The text and what follows the id are joined, the id kept behind them,
    // all within the line's own bytes.
    std::size_t e = text.size();
    while (e > 0 && text[e - 1] == ' ') --e;
    scratch_.assign(text.substr(0, e));
    scratch_.append(rest);
    std::size_t joined = scratch_.size();
    scratch_.append(id);
    char* at = text_.room(data.data());
    std::memcpy(at, scratch_.data(), scratch_.size());
    text = std::string_view(at, joined);
    if (!id.empty()) id = std::string_view(at + joined, id.size());
  }
  addHeading(static_cast<int>(level), text, id, false);
  return skip;
}

// A run of lines starting with "%" is the document title.
std::size_t Parser::titleBlock(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && data[i] == '%') {
    std::size_t e = lineEnd(data, i);
    if (e >= data.size()) return 0;  // the run must end before the text does
    i = e + 1;
  }
  if (i == 0) return 0;
  std::string_view run = data.substr(0, i - 1);
  // The lines less their "% " are written over the run itself (or a copy).
  char* at = text_.room(run.data());
  std::size_t w = 0;
  std::size_t pos = 0;
  while (pos <= run.size()) {
    std::size_t e = run.find('\n', pos);
    if (e == std::string_view::npos) e = run.size();
    std::string_view line = run.substr(pos, e - pos);
    if (line.starts_with("% ")) line.remove_prefix(2);
    if (pos > 0) at[w++] = '\n';
    moveDown(at + w, line.data(), line.size());
    w += line.size();
    pos = e + 1;
  }
  addHeading(1, std::string_view(at, w), {}, true);
  return i - 1;
}

// A raw HTML block: its text as written, less the line feeds that end it.
void Parser::addHtmlBlock(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  leaf(Kind::HtmlBlock, text);
}

// A comment standing alone, up to a line that ends it, is an HTML block.
std::size_t Parser::htmlComment(std::string_view data) {
  if (data.size() < 5 || !data.starts_with("<!--")) return 0;
  std::size_t close = memo_->fail.next(data.substr(4), "-->");
  if (close == std::string_view::npos) return 0;
  close += 4;
  std::size_t i = close + 3;
  std::size_t j = blankLine(data.substr(i));
  if (j == 0) return 0;
  std::size_t size = i + j;
  addHtmlBlock(data.substr(0, size));
  return size;
}

// <hr>, the one self-closing block tag, alone on its line.
std::size_t Parser::htmlHr(std::string_view data) {
  if (data.size() < 4 || data[0] != '<' || (data[1] != 'h' && data[1] != 'H') ||
      (data[2] != 'r' && data[2] != 'R')) {
    return 0;
  }
  if (data[3] != ' ' && data[3] != '/' && data[3] != '>') return 0;
  std::size_t i = 3;
  while (i < data.size() && data[i] != '>' && data[i] != '\n') ++i;
  if (i >= data.size() || data[i] != '>') return 0;
  ++i;
  std::size_t j = blankLine(data.substr(i));
  if (j == 0) return 0;
  std::size_t size = i + j;
  addHtmlBlock(data.substr(0, size));
  return size;
}

// A closing tag ends the block only when the rest of its line and the next
// line are blank (or the text ends).
std::size_t Parser::htmlFindEnd(std::string_view tag, std::string_view data) const {
  if (data.size() < tag.size() + 3 || data.substr(2, tag.size()) != tag ||
      data[2 + tag.size()] != '>') {
    return 0;
  }
  std::size_t i = tag.size() + 3;
  std::size_t skip = blankLine(data.substr(i));
  if (skip == 0) return 0;
  i += skip;
  if (i >= data.size()) return i;
  skip = blankLine(data.substr(i));
  if (skip == 0) return 0;
  return i + skip;
}

// A block tag at the start of a line opens an HTML block that runs to its
// closing tag; it is copied unchanged.
std::size_t Parser::html(std::string_view data) {
  std::size_t t = 1;
  while (t < data.size() && isAlnum(data[t])) ++t;
  std::string_view tag = data.substr(1, t - 1);
  if (!isBlockTag(tag)) {
    if (std::size_t n = htmlComment(data)) return n;
    return htmlHr(data);
  }
  if (tag == "ins" || tag == "del") return 0;
  std::string memoKey = "</" + std::string(tag);
  if (memo_->fail.knownToFail(data, memoKey)) return 0;
  std::size_t i = 1;
  bool found = false;
  while (i < data.size()) {
    std::size_t p = data.find("</", i);
    if (p == std::string_view::npos) break;
    i = p + 1;  // i is at the "/"
    if (i + 2 + tag.size() >= data.size()) break;
    if (std::size_t j = htmlFindEnd(tag, data.substr(p))) {
      i = p + j;
      found = true;
      break;
    }
  }
  if (!found) {
    memo_->fail.failed(data, memoKey);
    return 0;
  }
  addHtmlBlock(data.substr(0, i));
  return i;
}

// Three or more "*", "-" or "_" (blanks between allowed) on a line of their own.
namespace {

// Whether the line from i, its first mark c, holds marks and blanks only,
// three marks or more.
__attribute__((noinline)) bool isRuleFrom(std::string_view data, std::size_t i, char c) {
  std::size_t n = 0;
#ifdef __SSE2__
  // A long line of marks and blanks is read sixteen bytes at a time.
  const __m128i mark = _mm_set1_epi8(c), blank = _mm_set1_epi8(' ');
  while (i + 16 <= data.size()) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i));
    unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, mark)));
    unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
    if ((marks | blanks) != 0xffff) break;
    n += static_cast<std::size_t>(__builtin_popcount(marks));
    i += 16;
  }
#endif
  for (; i < data.size() && data[i] != '\n'; ++i) {
    if (data[i] == c) {
      ++n;
    } else if (data[i] != ' ') {
      return false;
    }
  }
  return n >= 3;
}

}  // namespace

// Most lines asked about are items, refused by their first bytes without a
// call; the rest of the line is read by isRuleFrom.
inline bool Parser::isHRule(std::string_view data) const {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  if (i >= data.size() || (data[i] != '*' && data[i] != '-' && data[i] != '_')) return false;
  char c = data[i];
  // A mark or a blank follows the first mark (an item's text does not).
  if (i + 1 >= data.size() || (data[i + 1] != c && data[i + 1] != ' ')) return false;
  // So does a second mark after the blanks (most items fail here).
  std::size_t second = skipChar(data, i + 1, ' ');
  if (second >= data.size() || data[second] != c) return false;
  return isRuleFrom(data, i, c);
}

// A tab or four blanks start an indented code line.
std::size_t Parser::codePrefix(std::string_view data) const {
  if (!data.empty() && data[0] == '\t') return 1;
  if (data.size() >= 4 && data.starts_with("    ")) return 4;
  return 0;
}

// Indented code: prefixed and blank lines, trailing blank lines dropped.
// The lines less their indentation are written over the block's own bytes
// (or a copy): each line gives up at least one byte, which leaves room for
// the final line feed.
std::size_t Parser::code(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t beg = i;
    i = nextLine(data, i);
    std::string_view line = data.substr(beg, i - beg);
    if (codePrefix(line) == 0 && blankLine(line) == 0) {
      i = beg;
      break;
    }
  }
  char* at = text_.room(data.data());
  std::size_t w = 0;
  for (std::size_t pos = 0; pos < i;) {
    std::size_t beg = pos;
    pos = nextLine(data, pos);
    std::string_view line = data.substr(beg, pos - beg);
    if (blankLine(line) > 0) {
      at[w++] = '\n';
      continue;
    }
    line.remove_prefix(codePrefix(line));
    moveDown(at + w, line.data(), line.size());
    w += line.size();
  }
  while (w > 0 && at[w - 1] == '\n') --w;
  at[w++] = '\n';
  codeLeaf(std::string_view(at, w), {});
  return i;
}

// A fenced code block runs to the next line holding the same fence; without
// one it is no code block. The closer is looked up, not searched for.
std::size_t Parser::fencedCodeBlock(std::string_view data, Mode mode) {
  std::string_view syntax, marker;
  std::size_t beg = fenceLine(data, &syntax, marker, {});
  if (beg == 0 || beg >= data.size()) return 0;
  std::size_t contentStart = beg;
  std::size_t contentEnd = 0;
  {
    const std::vector<const char*>* lines = memo_->fences.closers(data, marker);
    if (!lines) return 0;
    auto it = std::lower_bound(lines->begin(), lines->end(), data.data() + beg);
    if (it == lines->end()) return 0;
    contentEnd = static_cast<std::size_t>(*it - data.data());
    std::string_view m;
    beg = contentEnd + fenceLine(data.substr(contentEnd), nullptr, m, marker);
  }
  if (mode == Mode::Add) {
    // Backslash escapes in the language word are resolved.
    std::string_view info = syntax;
    if (syntax.find('\\') != std::string_view::npos) {
      char* at = text_.room(syntax.data());
      std::size_t w = 0;
      for (std::size_t k = 0; k < syntax.size(); ++k) {
        if (syntax[k] == '\\' && k + 1 < syntax.size() && isPunct(syntax[k + 1])) ++k;
        at[w++] = syntax[k];
      }
      info = std::string_view(at, w);
    }
    codeLeaf(data.substr(contentStart, contentEnd - contentStart), info);
  }
  return beg;
}

std::size_t Parser::quotePrefix(std::string_view data) const { return quotePrefixOf(data); }

// "*", "+" or "-" and a blank or tab after at most three blanks.
std::size_t Parser::uliPrefix(std::string_view data) const {
  std::size_t i = skipCharN(data, 0, ' ', 3);
  if (i + 1 >= data.size()) return 0;
  if ((data[i] != '*' && data[i] != '+' && data[i] != '-') ||
      (data[i + 1] != ' ' && data[i + 1] != '\t')) {
    return 0;
  }
  return i + 2;
}

// Digits, "." or ")" and a blank or tab after at most three blanks.
std::size_t Parser::oliPrefix(std::string_view data) const {
  std::size_t i = skipCharN(data, 0, ' ', 3);
  std::size_t start = i;
  while (i < data.size() && isDigit(data[i])) ++i;
  if (start == i || i + 1 >= data.size()) return 0;
  if ((data[i] != '.' && data[i] != ')') || (data[i + 1] != ' ' && data[i + 1] != '\t')) return 0;
  return i + 2;
}

// ":" and a blank or tab: a definition.
std::size_t Parser::dliPrefix(std::string_view data) const {
  if (data.size() < 2 || data[0] != ':' || (data[1] != ' ' && data[1] != '\t')) return 0;
  return 2;
}

// A marker of another kind of list ends the current list.
bool Parser::listTypeChanged(std::string_view data, std::uint8_t flags) const {
  if (dliPrefix(data) > 0 && !(flags & ListDefinition)) return true;
  if (oliPrefix(data) > 0 && !(flags & ListOrdered)) return true;
  if (uliPrefix(data) > 0 && (flags & (ListOrdered | ListDefinition))) return true;
  return false;
}

namespace {

// Whether a line could start with a list marker: its first byte after at
// most three blanks is one ("*", "+", "-", a digit, or ":" right away).
bool mayStartItem(std::string_view line) {
  if (!line.empty() && line[0] == ':') return true;
  std::size_t k = skipCharN(line, 0, ' ', 3);
  if (k >= line.size()) return false;
  char c = line[k];
  return c == '*' || c == '+' || c == '-' || isDigit(c);
}

// The columns before an item's marker: a tab counts four.
std::size_t markerIndent(std::string_view data) {
  if (!data.empty() && data[0] == '\t') return 4;
  return skipCharN(data, 0, ' ', 3);
}

// How far a line inside an item is indented: up to four columns, and the
// bytes that they take (a tab is four columns in one byte).
struct Indent {
  std::size_t columns = 0, bytes = 0;
};
Indent lineIndent(std::string_view line) {
  if (line[0] == '\t') return {4, 1};
  if (line.size() >= 4 && std::memcmp(line.data(), "    ", 4) == 0) return {4, 4};
  std::size_t n = skipCharN(line, 0, ' ', 4);
  return {n, n};
}

// Whether a line's text (without its line feed) holds only blanks and tabs.
// Most lines end in text, which settles it without reading their
// indentation (deep in a list, the longest part of a line).
bool isBlankText(std::string_view text) {
  std::size_t e = text.size();
  if (e == 0) return true;
  if (text[e - 1] != ' ' && text[e - 1] != '\t') return false;
  return skipBlanks(text, 0) >= e;
}

// The bytes that may begin a marker or a heading in an item's line, after
// its indentation (a blank: after up to three more).
constexpr std::array<bool, 256> kItemLeads = byteSet(" *+-:#0123456789");

// Whether an item's line (less its indentation) may hold a marker or a
// heading: a deeper line, four blanks on, holds neither.
bool mayLeadItemLine(std::string_view chunk) {
  if (!kItemLeads[static_cast<unsigned char>(chunk[0])]) return false;
  return chunk.size() < 4 || std::memcmp(chunk.data(), "    ", 4) != 0;
}

// Whether a line is indented by four blanks, then holds neither a marker
// nor a heading, and ends in text: such a line goes on an item's text as
// it stands, four blanks less (deep in a list, most lines at most levels).
inline bool isIndentedText(std::string_view line) {
  std::size_t n = line.size();
  if (n < 6 || std::memcmp(line.data(), "    ", 4) != 0) return false;
  char last = line[n - 1] == '\n' ? line[n - 2] : line[n - 1];
  return last != ' ' && last != '\t' && last != '\n' && !mayLeadItemLine(std::string_view(line.data() + 4, n - 4));
}

// Where an item's sublist starts in its text, for a deeper marker that
// joins it: here, or for a definition at the line before it (its term).
std::size_t sublistStart(std::string_view written, bool definition) {
  if (!definition) return written.size();
  std::size_t n = written.size();
  std::size_t nl = n >= 2 ? written.rfind('\n', n - 2) : std::string_view::npos;
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// After a blank line, a line indented by less than an item's text ends the
// list, unless a definition list goes on (a ":" on this or the next line
// that is not blank).
bool listEndsAfterBlank(std::string_view data, std::size_t next, std::uint8_t flags) {
  if (!(flags & ListDefinition) || next + 1 >= data.size()) return true;
  std::size_t after = skipUntilChar(data, next, '\n');
  while (after + 1 < data.size() && data[after] == '\n') ++after;
  return data[next] != ':' && after + 1 < data.size() && data[after] != ':';
}

}  // namespace

// Whether a line inside an item starts another item: a marker that is not
// a rule.
inline __attribute__((always_inline)) bool Parser::isItemMarker(std::string_view chunk) const {
  return mayStartItem(chunk) &&
         ((uliPrefix(chunk) > 0 && !isHRule(chunk)) || oliPrefix(chunk) > 0 || dliPrefix(chunk) > 0);
}

// The position after an item's marker and the blanks behind it (0 for a
// term of a definition list, which has none), or npos: no item here.
// Sets or clears ListTerm.
std::size_t Parser::itemMarker(std::string_view data, std::uint8_t& flags) const {
  std::size_t i = uliPrefix(data);
  if (i == 0) i = oliPrefix(data);
  if (i == 0) {
    i = dliPrefix(data);
    if (i > 0) flags &= ~ListTerm;
  }
  if (i == 0) {
    if (!(flags & ListDefinition)) return std::string_view::npos;
    flags |= ListTerm;
  }
  return skipChar(data, i, ' ');
}

namespace {

constexpr std::string_view kLineFeed = "\n";

// The lines of a text, found as they are read.
struct TextLines {
  std::string_view data;
  std::size_t pos = 0;
  bool next(std::string_view& line) {
    if (pos >= data.size()) return false;
    std::size_t e = lineEnd(data, pos);
    std::size_t after = e < data.size() ? e + 1 : e;
    line = data.substr(pos, after - pos);
    pos = after;
    return true;
  }
  std::size_t mark() const { return pos; }
  void rewind(std::size_t at) { pos = at; }
  bool endsAfterBlank(std::uint8_t flags) const { return listEndsAfterBlank(data, pos, flags); }
  // Lines found in a text are taken one by one.
  std::size_t takeIndented(std::string_view*, std::size_t, std::size_t&) { return 0; }
  template <typename Take>
  void takeQuoted(Take&) {}
};

// The lines that an outer item holds for its sublist, read where they are.
// Only lists of bullets or numbers are read so: a definition list, which
// looks ahead, is read from its text.
struct HeldLines {
  const HeldViews& lines;
  std::size_t pos, end;
  bool next(std::string_view& line) {
    if (pos >= end) return false;
    line = lines[pos++];  // empty: a line feed an item added
    return true;
  }
  std::size_t mark() const { return pos; }
  void rewind(std::size_t at) { pos = at; }
  bool endsAfterBlank(std::uint8_t) const { return true; }
  // Takes the run of lines from here that are indented text (see
  // isIndentedText), four blanks less, into at most room places from to,
  // in one loop; returns how many it took and adds their bytes to bytes.
  std::size_t takeIndented(std::string_view* to, std::size_t room, std::size_t& bytes) {
    const std::string_view* l = lines.data();
    std::size_t k = pos, e = std::min(end, pos + room), b = 0;
    for (; k < e && isIndentedText(l[k]); ++k) {
      to[k - pos] = after(l[k], 4);
      b += l[k].size() - 4;
    }
    std::size_t n = k - pos;
    pos = k;
    bytes += b;
    return n;
  }
  // Hands the run of lines from here that start with a quote's marker,
  // less it, to take, in one loop.
  template <typename Take>
  void takeQuoted(Take& take) {
    const std::string_view* l = lines.data();
    std::size_t k = pos, e = end;
    for (std::size_t pre; k < e && (pre = quotePrefixOf(l[k])) > 0; ++k) take(after(l[k], pre));
    pos = k;
  }
};

// Writes held lines one after the other from at; each is read before
// anything reaches it, as none starts before the bytes already written. An
// empty view stands for a line feed that the item adds (at a byte that it
// no longer needs), unless it is the only line.
std::size_t writeLines(const std::string_view* lines, std::size_t n, char* at) {
  std::size_t w = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::string_view l = lines[k];
    if (l.empty()) {
      at[w++] = '\n';
    } else {
      moveDown(at + w, l.data(), l.size());
      w += l.size();
    }
  }
  return w;
}

}  // namespace

// Lines that items and quotes hold at most, all levels together (16 bytes
// each): one for each 32 bytes of input, and 512 KiB worth more. Beyond the
// first few thousand their room is mapped whole, and touched as they come.
constexpr std::size_t kHeldLinesOver = 1 << 15;
constexpr std::size_t kInputBytesPerHeldLine = 32;
constexpr std::size_t kFirstHeldLines = kMapFrom / sizeof(std::string_view) - 1;

// An item's or a quote's text as it is gathered: views of the lines it takes (less what
// the item strips), held on the parser's stack of item lines, so that a
// sublist reads its lines where they are and no level copies them. Past a
// bound on the lines held (memory stays in proportion to the input) the
// text is written out over the item's own bytes and grows by copies.
class Parser::HeldText {
 public:
  HeldText(HeldViews& held, TextStore& store, std::size_t cap)
      : held_(held), store_(store), cap_(cap), base_(held.size()) {}
  // The first line waits on its own: most items have no other.
  void start(std::string_view first) {
    start_ = first.data();
    first_ = first;
    single_ = true;
    size_ = first.size();
  }
  // Most lines are held at once; the first's second line, a full stack
  // and a written text take the longer way.
  void append(std::string_view part) {
    if (!raw_ && !single_ && held_.size() < held_.capacity()) {
      held_.push_back(part);
      size_ += part.size();
      return;
    }
    appendRare(part);
  }
  // A line feed the item adds; at: a byte before the next line taken that
  // no line taken holds.
  void feed(const char* at) {
    if (!raw_ && (!single_ || holdFirst()) && hold(std::string_view(at, 0))) {
      size_ += 1;
      return;
    }
    raw_[size_++] = '\n';
  }
  // Where a sublist starts: here, or for a definition at the line before
  // (its term); 0: nowhere yet.
  std::size_t sublistHere(bool definition) {
    if (raw_) return sublistStart(view(), definition);
    std::size_t count = single_ ? 1 : held_.size() - base_;
    if (!definition) {
      sublistLine_ = count;
      return size_;
    }
    if (count < 2) return 0;
    sublistLine_ = count - 1;
    return size_ - std::max<std::size_t>(held_.back().size(), 1);
  }
  // Where a run of lines may be held at once, and how many fit there (none
  // while the first line waits alone or once the text is written out).
  std::string_view* runAt() { return held_.data() + held_.size(); }
  std::size_t roomForRun() const { return raw_ || single_ ? 0 : held_.capacity() - held_.size(); }
  void tookRun(std::size_t n, std::size_t bytes) {
    held_.grow(n);
    size_ += bytes;
  }
  bool written() const { return raw_ != nullptr; }
  // Whether the text is its first line alone, not held.
  bool single() const { return single_; }
  std::string_view first() const { return first_; }
  std::string_view view() const { return std::string_view(raw_, size_); }
  std::size_t base() const { return base_; }
  std::size_t sublistLine() const { return base_ + sublistLine_; }

 private:
  __attribute__((noinline)) void appendRare(std::string_view part) {
    if (!raw_ && (!single_ || holdFirst()) && hold(part)) {
      size_ += part.size();
      return;
    }
    moveDown(raw_ + size_, part.data(), part.size());
    size_ += part.size();
  }
  // Holds the first line once a second one comes; false: the text is
  // written out.
  __attribute__((noinline)) bool holdFirst() {
    if (hold(first_)) single_ = false;
    return raw_ == nullptr;
  }
  // Holds a line while there is room; false: the text is written out.
  bool hold(std::string_view line) {
    if (held_.size() < held_.capacity()) {
      held_.push_back(line);
      return true;
    }
    return holdRare(line);
  }
  // Room for the lines of most documents comes from the allocator, which
  // has it at hand; the rest of the bound is mapped.
  __attribute__((noinline)) bool holdRare(std::string_view line) {
    if (held_.capacity() < cap_) {
      held_.reserve(held_.capacity() < kFirstHeldLines ? kFirstHeldLines : cap_);
      held_.push_back(line);
      return true;
    }
    writeOut();
    return false;
  }
  void writeOut() {
    raw_ = store_.room(start_);
    std::size_t w = 0;
    if (single_) {
      moveDown(raw_, first_.data(), first_.size());
      w = first_.size();
      single_ = false;
    }
    writeLines(held_.data() + base_, held_.size() - base_, raw_ + w);
    held_.resize(base_);
  }
  HeldViews& held_;
  TextStore& store_;
  std::size_t cap_;
  std::size_t base_;
  const char* start_ = nullptr;  // where the first line was read
  std::string_view first_;
  bool single_ = false;
  char* raw_ = nullptr;
  std::size_t size_ = 0;
  std::size_t sublistLine_ = 0;
};

// Held lines as one text: a single line as it stands, more written out
// over the first one's bytes.
std::string_view Parser::heldText(std::size_t from, std::size_t to) {
  if (to - from == 1) return lines_[from];
  if (from == to) return {};
  char* at = text_.room(lines_[from].data());
  return std::string_view(at, writeLines(lines_.data() + from, to - from, at));
}

// Opens the item and parses its text: its own lines as blocks (or as one
// paragraph for a term, or past the nesting limit), then its sublist.
void Parser::addItem(HeldText& text, std::size_t sublist, std::uint8_t flags) {
  std::size_t depth = openWithFlags(Kind::ListItem, flags & (ListOrdered | ListDefinition | ListTerm));
  std::size_t end = lines_.size(), ownEnd = sublist > 0 ? text.sublistLine() : end;
  std::string_view own;
  bool blocks = !(flags & ListTerm) && ((flags & ListItemContainsBlock) || nesting_ < kMaxNesting);
  if (text.single()) {
    own = text.first();
  } else if (text.written()) {
    own = sublist > 0 ? text.view().substr(0, sublist) : text.view();
  } else if (!blocks) {
    own = heldText(text.base(), ownEnd);
  }
  if (blocks && !text.written() && !text.single()) {
    blockHeld(text.base(), ownEnd);
  } else if (blocks) {
    block(own);
  } else {
    std::size_t e = own.size();
    if (e > 0 && own[e - 1] == '\n') --e;
    leaf(Kind::Paragraph, own.substr(0, e));
  }
  if (sublist > 0 && !text.single()) {
    if (text.written()) {
      block(text.view().substr(sublist));
    } else {
      blockHeld(ownEnd, end);
    }
  }
  lines_.resize(text.base());
  closeTo(depth + 1);
}

// A held line as it reads (a line feed that an item added is held empty).
std::string_view Parser::heldLine(std::size_t k) const {
  std::string_view l = lines_[k];
  return l.empty() ? kLineFeed : l;
}

namespace {

bool isBlankLineText(std::string_view line) {
  return isBlankText(std::string_view(line.data(), !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size()));
}

}  // namespace

// The end of a run of held lines from `from` that can only be text (or a
// table's header, which no line without a bar starts).
std::size_t Parser::textRun(std::size_t from, std::size_t to) const {
  while (from < to) {
    std::string_view l = heldLine(from);
    if (!isTextLine(l) || l.find('|') != std::string_view::npos) break;
    ++from;
  }
  return from;
}

// Held lines parsed as block() would parse their text. Blank lines, lists
// of bullets or numbers, quotes and paragraphs that a blank line ends are
// read from the lines where they are; anything else from a text written
// out from there on.
void Parser::blockHeld(std::size_t from, std::size_t to) {
  // One line is its own text (most items' own lines).
  if (to - from == 1) return block(heldLine(from));
  if (nesting_ >= kMaxNesting) return;
  ++nesting_;
  while (from < to) {
    std::string_view first = heldLine(from);
    if (isBlankLineText(first)) {
      ++from;
      continue;
    }
    char lead = leadOf(first);
    if (lead == '>') {
      HeldLines src{lines_, from, to};
      quoteFrom(src);
      from = src.mark();
      continue;
    }
    // What block() tries before a list: a rule, or a table (its header line
    // holds a bar).
    bool list = (lead == '*' || lead == '+' || lead == '-') ? uliPrefix(first) > 0 && !isHRule(first)
                                                            : isDigit(lead) && oliPrefix(first) > 0;
    if (list && first.find('|') == std::string_view::npos) {
      HeldLines src{lines_, from, to};
      listFrom(src, isDigit(lead) ? ListOrdered : 0);
      from = src.mark();
      continue;
    }
    // A paragraph ends at a blank line, unless a definition follows it;
    // lines of text without bars are a paragraph as they stand.
    std::size_t run = textRun(from, to);
    if (run > from && (run == to || (isBlankLineText(heldLine(run)) &&
                                     (run + 1 >= to || heldLine(run + 1)[0] != ':')))) {
      addParagraph(heldText(from, run));
      from = run;
      continue;
    }
    blockNoDepth(heldText(from, to));
    from = to;
  }
  --nesting_;
}

std::size_t Parser::quote(std::string_view data) {
  TextLines src{data};
  quoteFrom(src);
  return src.mark();
}

std::size_t Parser::list(std::string_view data, std::uint8_t flags) {
  TextLines src{data};
  listFrom(src, flags);
  return src.mark();
}

// A list is tight until an item holds blocks separated by blank lines.
template <typename Lines>
void Parser::listFrom(Lines& src, std::uint8_t flags) {
  flags |= ListItemBeginningOfList;
  std::size_t depth = openWithFlags(Kind::List, flags & (ListOrdered | ListDefinition));
  std::uint8_t* listFlags = stack_[depth].flags;
  bool tight = true;
  for (;;) {
    bool item = listItem(src, flags);
    if (flags & ListItemContainsBlock) tight = false;
    if (!item || (flags & ListItemEndOfList)) break;
    flags &= ~ListItemBeginningOfList;
  }
  if (tight) *listFlags |= ListTight;
  closeTo(depth);
}

// Gathers one item's lines without their indentation, then parses them; a
// deeper marker starts the item's sublist. Sets ListItemContainsBlock when
// blocks in the item are separated by blank lines, ListItemEndOfList when
// the list ends after it. False: no item here (nothing is read).
template <typename Lines>
bool Parser::listItem(Lines& src, std::uint8_t& flags) {
  std::size_t start = src.mark();
  std::string_view first;
  if (!src.next(first)) return false;
  std::size_t itemIndent = markerIndent(first);
  std::size_t i = itemMarker(first, flags);
  if (i == std::string_view::npos) {
    src.rewind(start);
    return false;
  }
  HeldText text(lines_, text_, heldCap_);
  text.start(first.substr(i));

  bool blank = false;  // a blank line came since the last line taken
  std::size_t sublist = 0;
  for (;;) {
    if (!blank) {
      std::size_t bytes = 0;
      if (std::size_t n = src.takeIndented(text.runAt(), text.roomForRun(), bytes)) {
        text.tookRun(n, bytes);
        continue;
      }
    }
    std::size_t mark = src.mark();
    std::string_view cur;
    if (!src.next(cur)) break;
    if (!blank && isIndentedText(cur)) {
      text.append(after(cur, 4));
      continue;
    }
    std::size_t textEnd = !cur.empty() && cur.back() == '\n' ? cur.size() - 1 : cur.size();
    if (isBlankText(std::string_view(cur.data(), textEnd))) {
      blank = true;
      continue;
    }
    Indent indent = lineIndent(cur);
    std::string_view chunk(cur.data() + indent.bytes, cur.size() - indent.bytes);
    // Most lines go on the item's text: all but markers, headings and
    // those after a blank line.
    if (!blank && !mayLeadItemLine(chunk)) {
      text.append(chunk);
      continue;
    }
    bool ends = false, added = false;
    if (isItemMarker(chunk)) {
      // A marker indented by four or more keeps some of its indentation, so
      // that it nests below a marker indented by less.
      if (indent.bytes >= 4 && dliPrefix(chunk) == 0) {
        std::size_t lead = skipChar(chunk, 0, ' ');
        chunk = cur.substr(indent.bytes >= lead + 1 ? indent.bytes - (lead + 1) : 0);
      }
      if (indent.columns <= itemIndent) {
        if (listTypeChanged(chunk, flags)) {
          flags |= ListItemEndOfList;
        } else if (blank) {
          flags |= ListItemContainsBlock;
        }
        ends = true;
      } else {
        if (blank) flags |= ListItemContainsBlock;
        if (sublist == 0) sublist = text.sublistHere(dliPrefix(chunk) > 0);
      }
    } else if (isPrefixHeading(chunk)) {
      if (blank && indent.columns < 4) {
        flags |= ListItemEndOfList;
        ends = true;
      } else {
        flags |= ListItemContainsBlock;
      }
    } else if (blank && indent.columns < 4) {
      if (src.endsAfterBlank(flags)) flags |= ListItemEndOfList;
      ends = true;
    } else if (blank) {
      // Two line feeds where the blank line ended and the indentation was.
      text.feed(cur.data() - 1);
      flags |= ListItemContainsBlock;
      added = true;
    }
    if (ends) {
      src.rewind(mark);
      break;
    }
    if (blank) {
      blank = false;
      text.feed(added ? cur.data() : cur.data() - 1);
    }
    text.append(chunk);
  }
  addItem(text, sublist, flags);
  return true;
}

namespace {

// A block quote holds its prefixed lines (less their markers) and lazy
// continuations; a blank line followed by an unprefixed one ends it. Each
// line taken goes to take() (an empty view: a line feed an item added).
template <typename Lines, typename Take>
void gatherQuote(Lines& src, Take take) {
  std::string_view cur;
  src.next(cur);
  take(after(cur, quotePrefixOf(cur)));
  for (;;) {
    src.takeQuoted(take);
    if (!src.next(cur)) break;
    if (std::size_t pre = quotePrefixOf(cur)) {
      take(after(cur, pre));
      continue;
    }
    if (isBlankLineText(cur)) {
      // The blank line is the quote's; the line after it is not.
      std::size_t mark = src.mark();
      std::string_view next;
      bool ends = !src.next(next) || (quotePrefixOf(next) == 0 && !isBlankLineText(next));
      src.rewind(mark);
      if (ends) break;
    }
    take(cur);
  }
}

}  // namespace

// A quote read from held lines takes no more lines than it reads, so its
// own lines are written over them; one read from a text holds its lines
// like an item.
template <typename Lines>
void Parser::quoteFrom(Lines& src) {
  if constexpr (std::is_same_v<Lines, HeldLines>) {
    std::size_t from = src.mark(), w = from;
    gatherQuote(src, [&](std::string_view l) { lines_[w++] = l; });
    std::size_t depth = open(Kind::BlockQuote);
    blockHeld(from, w);
    closeTo(depth);
  } else {
    HeldText text(lines_, text_, heldCap_);
    bool started = false;
    gatherQuote(src, [&](std::string_view l) {
      if (started) {
        text.append(l);
      } else {
        text.start(l);
        started = true;
      }
    });
    std::size_t depth = open(Kind::BlockQuote);
    if (text.single()) {
      block(text.first());
    } else if (text.written()) {
      block(text.view());
    } else {
      blockHeld(text.base(), lines_.size());
    }
    lines_.resize(text.base());
    closeTo(depth);
  }
}

// "$$" at the start of a block runs to the next "$$": display math.
std::size_t Parser::blockMath(std::string_view data) {
  if (data.size() <= 4 || data[0] != '$' || data[1] != '$' || data[2] == '$') return 0;
  if (memo_->fail.knownToFail(data, "$$")) return 0;
  std::size_t end = data.find("$$", 2);
  if (end == std::string_view::npos) {
    memo_->fail.failed(data, "$$");
    return 0;
  }
  leaf(Kind::MathBlock, data.substr(2, end - 2));
  return end + 2;
}

// Adds a paragraph of the text without its outer blanks and final line feed.
void Parser::addParagraph(std::string_view data) {
  if (data.empty()) return;
  std::size_t beg = skipChar(data, 0, ' ');
  std::size_t end = data.size();
  if (data[end - 1] == '\n') --end;
  while (end > beg && data[end - 1] == ' ') --end;
  leaf(Kind::Paragraph, data.substr(beg, end - beg));
}

// The heading level that a line of "=" (1) or "-" (2) under text gives, or 0.
int Parser::underlineLevel(std::string_view data) const {
  if (data.empty() || (data[0] != '=' && data[0] != '-')) return 0;
  std::size_t i = skipChar(data, 1, data[0]);
  i = skipChar(data, i, ' ');
  if (i < data.size() && data[i] == '\n') return data[0] == '=' ? 1 : 2;
  return 0;
}

// Whether the line at i starts a table (only a line with a bar can), and
// where it ends.
bool Parser::lineStartsTable(std::string_view data, std::size_t i, std::size_t& eol) {
  bool bar = false;
  eol = lineEndNoting(data, i, '|', bar);
  std::vector<Align> cols;
  return bar && tableHeader(data.substr(i), Mode::Measure, cols) > 0;
}

// A paragraph runs to a blank line or to the start of a construct that may
// interrupt it; an underline turns its last line into a heading.
std::size_t Parser::paragraph(std::string_view data, std::size_t firstEol) {
  std::size_t prev = 0, line = 0, i = 0;
  while (i < data.size()) {
    prev = line;
    std::string_view current = data.substr(i);
    line = i;
    if (isTextLine(current)) {
      std::size_t eol;
      if (i == 0 && firstEol != std::string_view::npos) {
        eol = firstEol;
      } else if (lineStartsTable(data, i, eol)) {
        addParagraph(data.substr(0, i));
        return i;
      }
      i = eol < data.size() ? eol + 1 : eol;
      continue;
    }

    char lead = leadOf(current);
    if (lead == '[') {
      if (std::size_t refEnd = referenceDefinition(current)) {
        addParagraph(data.substr(0, i));
        return i + refEnd;
      }
    }
    if (std::size_t n = blankLine(current)) {
      if (i + 1 < data.size() && data[i + 1] == ':' && dliPrefix(data.substr(i + 1)) > 0 &&
          i > 0) {
        addParagraph(data.substr(0, prev));
        return prev + list(data.substr(prev), ListDefinition);
      }
      addParagraph(data.substr(0, i));
      return i + n;
    }
    if (i > 0) {
      if (int level = underlineLevel(current)) {
        addParagraph(data.substr(0, prev));
        std::size_t eol = i - 1;
        std::size_t b = prev;
        while (b < eol && data[b] == ' ') ++b;
        while (eol > b && data[eol - 1] == ' ') --eol;
        std::string_view text = data.substr(b, eol - b);
        addHeading(level, text, {}, false);
        return nextLine(data, i);
      }
    }
    if ((current[0] == '#' && isPrefixHeading(current)) ||
        ((lead == '*' || lead == '-' || lead == '_') && isHRule(current)) || (lead == '>' && quotePrefix(current) > 0) ||
        ((lead == '`' || lead == '~') && fencedCodeBlock(current, Mode::Measure) > 0)) {
      addParagraph(data.substr(0, i));
      return i;
    }
    std::size_t eol;
    if (i == 0 && firstEol != std::string_view::npos) {
      eol = firstEol;
    } else if (lineStartsTable(data, i, eol)) {
      addParagraph(data.substr(0, i));
      return i;
    }
    if (dliPrefix(current) > 0 && i > 0) {
      addParagraph(data.substr(0, prev));
      return prev + list(data.substr(prev), ListDefinition);
    }
    i = eol < data.size() ? eol + 1 : eol;
  }
  addParagraph(data.substr(0, i));
  return i;
}

// "[id]: link "title"" on a line of its own defines a reference: it goes
// into the table, and the length of its lines comes back (0: none).
std::size_t Parser::referenceDefinition(std::string_view data) {
  if (data.size() < 4) return 0;
  std::size_t i = 0;
  while (i < 3 && data[i] == ' ') ++i;
  if (data[i] != '[') return 0;
  ++i;
  std::size_t idOffset = i;
  while (i < data.size() && data[i] != '\n' && data[i] != '\r' && data[i] != ']') ++i;
  if (i >= data.size() || data[i] != ']') return 0;
  std::size_t idEnd = i;
  if (idOffset == idEnd) return 0;
  ++i;
  if (i >= data.size() || data[i] != ':') return 0;
  ++i;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
  if (i < data.size() && (data[i] == '\n' || data[i] == '\r')) {
    ++i;
    if (i < data.size() && data[i] == '\n' && data[i - 1] == '\r') ++i;
  }
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
  if (i >= data.size()) return 0;

  // link: a sequence without white space, optionally in angle brackets
  std::size_t linkOffset = i;
  while (i < data.size() && data[i] != ' ' && data[i] != '\t' && data[i] != '\n' &&
         data[i] != '\r') {
    ++i;
  }
  std::size_t linkEnd = i;
  if (linkEnd - linkOffset >= 2 && data[linkOffset] == '<' && data[linkEnd - 1] == '>') {
    ++linkOffset;
    --linkEnd;
  }
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
  if (i < data.size() && data[i] != '\n' && data[i] != '\r' && data[i] != '\'' && data[i] != '"' &&
      data[i] != '(') {
    return 0;
  }
  std::size_t lineEndPos = 0;
  if (i >= data.size() || data[i] == '\r' || data[i] == '\n') lineEndPos = i;
  if (i + 1 < data.size() && data[i] == '\r' && data[i + 1] == '\n') ++lineEndPos;
  if (lineEndPos > 0) {
    i = lineEndPos + 1;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
  }
  std::size_t titleOffset = 0, titleEnd = 0;
  if (i + 1 < data.size() && (data[i] == '\'' || data[i] == '"' || data[i] == '(')) {
    ++i;
    titleOffset = i;
    while (i < data.size() && data[i] != '\n' && data[i] != '\r') ++i;
    std::size_t te = (i + 1 < data.size() && data[i] == '\n' && data[i + 1] == '\r') ? i + 1 : i;
    --i;
    while (i > titleOffset && (data[i] == ' ' || data[i] == '\t')) --i;
    if (i > titleOffset && (data[i] == '\'' || data[i] == '"' || data[i] == ')')) {
      lineEndPos = te;
      titleEnd = i;
    } else {
      titleOffset = titleEnd = 0;
    }
  }
  if (lineEndPos == 0) return 0;

  Reference ref;
  ref.link = data.substr(linkOffset, linkEnd - linkOffset);
  ref.hasTitle = titleEnd > titleOffset;
  ref.title = data.substr(titleOffset, titleEnd - titleOffset);
  refs_.put(data.substr(idOffset, idEnd - idOffset), ref);
  return lineEndPos;
}

namespace {

// The delimiter row from i: at least three "-" or ":" per column, the
// colons giving each column's alignment. Returns the position after the
// row, or 0 when it is none.
std::size_t delimiterRow(std::string_view data, std::size_t i, std::vector<Align>& columns) {
  int colCount = static_cast<int>(columns.size());
  if (i >= data.size()) return 0;
  if (data[i] == '|' && !isBackslashEscaped(data, i)) ++i;
  i = skipChar(data, i, ' ');
  int col = 0;
  std::size_t n = data.size();
  while (i < n && data[i] != '\n') {
    if (col >= colCount) return 0;
    int dashes = 0;
    bool left = false, right = false;
    if (data[i] == ':') {
      ++i;
      left = true;
      ++dashes;
    }
    while (i < n && data[i] == '-') {
      ++i;
      ++dashes;
    }
    if (i < n && data[i] == ':') {
      ++i;
      right = true;
      ++dashes;
    }
    columns[static_cast<std::size_t>(col)] =
        left && right ? Align::Center : left ? Align::Left : right ? Align::Right : Align::None;
    while (i < n && data[i] == ' ') ++i;
    if (i == n) {
      // the underline is the last line of the text
      if (dashes < 3) return 0;
      ++col;
      break;
    }
    if (dashes < 3) return 0;
    if (data[i] == '|' && !isBackslashEscaped(data, i)) {
      ++col;
      ++i;
      while (i < n && data[i] == ' ') ++i;
      if (col >= colCount && i < n && data[i] != '\n') return 0;
    } else if (col + 1 < colCount) {
      return 0;
    } else if (data[i] == '\n') {
      ++col;
    } else {
      return 0;
    }
  }
  if (col != colCount) return 0;
  return skipCharN(data, i, '\n', 1);
}

}  // namespace

// A header row with bars and a delimiter row of at least three "-" or ":"
// per column, which also gives the alignments.
std::size_t Parser::tableHeader(std::string_view data, Mode mode, std::vector<Align>& columns) {
  {
    // quick refusal: a header line holds a bar, and a line follows
    bool bar = false;
    std::size_t e = lineEndNoting(data, 0, '|', bar);
    if (e >= data.size() || !bar) return 0;
  }
  std::size_t i = 0;
  int colCount = 1;
  bool headerIsUnderline = true, headerIsWithEmptyFields = true;
  for (; i < data.size() && data[i] != '\n'; ++i) {
    char c = data[i];
    if (c == '|' && !isBackslashEscaped(data, i)) ++colCount;
    if (c != '-' && c != ' ' && c != ':' && c != '|') headerIsUnderline = false;
    if (c != ' ' && c != '|') headerIsWithEmptyFields = false;
  }
  if (colCount == 1) return 0;
  std::size_t j = skipCharN(data, i, '\n', 1);
  std::string_view header = data.substr(0, j);
  if (data[0] == '|') --colCount;
  {
    std::string_view tmp = header;
    while (!tmp.empty() && (tmp.back() == '\n' || tmp.back() == ' ')) tmp.remove_suffix(1);
    std::size_t n = tmp.size();
    if (n > 2 && tmp[n - 1] == '|' && !isBackslashEscaped(tmp, n - 1)) --colCount;
  }
  bool hasHeader = true;
  if (headerIsUnderline && !headerIsWithEmptyFields) {
    hasHeader = false;
    i = 0;
  } else {
    ++i;
  }
  if (colCount <= 0) return 0;
  columns.assign(static_cast<std::size_t>(colCount), Align::None);
  std::size_t end = delimiterRow(data, i, columns);
  if (end == 0) return 0;
  if (mode == Mode::Add) {
    // A place for the figure that a caption after the table asks for.
    closeFor(Kind::Table);
    figureSlot_ = log_.reserve();
    log_.byte(kNothing);
    tableDepth_ = open(Kind::Table);
    if (hasHeader) {
      open(Kind::TableHeader);
      tableRow(header, columns, true);
    }
  }
  return end;
}

// Splits a row at unescaped bars outside code spans; several bars in a row
// make the cell span that many columns.
void Parser::tableRow(std::string_view data, const std::vector<Align>& columns, bool header) {
  open(Kind::TableRow);
  std::size_t i = skipChar(data, 0, ' ');
  std::size_t n = data.size();
  if (i < n && data[i] == '|' && !isBackslashEscaped(data, i)) ++i;
  std::size_t col = 0;
  for (; col < columns.size() && i < n && data[i] != '\n'; ++col) {
    i = skipChar(data, i, ' ');
    std::size_t cellStart = i;
    while (i < n && data[i] != '\n' && (data[i] != '|' || isBackslashEscaped(data, i))) {
      if (data[i] == '`') {
        // a bar inside a code span does not end the cell
        std::size_t run = skipChar(data, i, '`');
        std::string_view ticks = data.substr(i, run - i);
        std::size_t close = data.find(ticks, run);
        std::size_t eol = lineEnd(data, run);
        if (close != std::string_view::npos && close < eol) {
          i = close + ticks.size();
          continue;
        }
        i = run;
        continue;
      }
      ++i;
    }
    std::size_t cellEnd = i;
    int colspans = 0;
    while (i < n && data[i] == '|' && !isBackslashEscaped(data, i)) {
      ++i;
      ++colspans;
    }
    if (colspans < 2) colspans = 0;
    while (cellEnd > cellStart && data[cellEnd - 1] == ' ') --cellEnd;
    if (cellStart == cellEnd && colspans > 1) {
      --colspans;
    } else {
      cellLeaf(cellFlags(columns[col], header), colspans, data.substr(cellStart, cellEnd - cellStart));
    }
    if (colspans > 0) col += static_cast<std::size_t>(colspans - 1);
  }
  // Short rows are padded with empty cells, within a budget that keeps the
  // output proportional to the input however wide a table claims to be.
  for (; col < columns.size() && padBudget_ > 0; ++col, --padBudget_) {
    cellLeaf(cellFlags(columns[col], header), 0, {});
  }
}

// A line of "=" cells divided by bars starts the footer rows.
bool Parser::isFooterDelimiter(std::string_view data) const {
  int colCount = 1;
  std::size_t i = skipCharN(data, 0, ' ', 3);
  for (; i < data.size() && data[i] != '\n'; ++i) {
    if (data[i] == '|') {
      ++colCount;
      continue;
    }
    if (data[i] != '=') return false;
  }
  return colCount > 1;
}

// "Table: " on the line after a table, up to the next blank line.
std::size_t Parser::caption(std::string_view data, std::string_view& text) const {
  static constexpr std::string_view kPrefix = "Table: ";
  if (!data.starts_with(kPrefix)) return 0;
  std::string_view rest = data.substr(kPrefix.size());
  std::size_t line = 0;
  while (line < rest.size()) {
    std::size_t e = nextLine(rest, line);
    if (blankLine(rest.substr(line, e - line)) > 0) break;
    line = e;
  }
  text = rest.substr(0, line);
  return kPrefix.size() + line;
}

// A table runs to the first line without a bar; a caption puts it in a figure.
std::size_t Parser::table(std::string_view data) {
  std::vector<Align> columns;
  std::size_t i = tableHeader(data, Mode::Add, columns);
  if (i == 0) return 0;
  std::size_t tableDepth = tableDepth_;
  std::uint8_t* figureSlot = figureSlot_;
  open(Kind::TableBody);
  while (i < data.size()) {
    std::size_t rowStart = i;
    std::size_t e = lineEnd(data, i);
    if (data.substr(i, e - i).find('|') == std::string_view::npos) break;
    i = e < data.size() ? e + 1 : e;
    std::string_view row = data.substr(rowStart, i - rowStart);
    if (isFooterDelimiter(row)) {
      open(Kind::TableFooter);
      continue;
    }
    tableRow(row, columns, false);
  }
  std::string_view captionText;
  if (std::size_t consumed = caption(data.substr(i), captionText)) {
    // The table and its caption go into a figure.
    closeTo(tableDepth);
    *figureSlot = kOpen | static_cast<std::uint8_t>(Kind::Figure);
    std::size_t ce = captionText.size();
    if (ce > 0 && captionText[ce - 1] == '\n') --ce;
    leaf(Kind::Caption, captionText.substr(0, ce));
    log_.reserve();
    log_.byte(kClose | static_cast<std::uint8_t>(Kind::Figure));
    bound_ += 2 * kEventBound;
    i += consumed;
  }
  return i;
}

// The block pass, then the explicit ids.
void Parser::parse(std::string_view input) {
  padBudget_ = input.size() + kPadCellsOver;
  refBudget_ = kRefCopyPerByte * input.size() + kRefCopyOver;
  heldCap_ = input.size() / kInputBytesPerHeldLine + kHeldLinesOver;
  std::size_t padStart = padBudget_;
  stack_.push_back({Kind::Document, nullptr});
  block(input);
  closeTo(1);
  log_.end();
  resolveExplicitIds();
  // The ids are in the log now; the parser's searches are done.
  idBytes_ = ids_.bytes();
  ids_ = IdTable();
  memo_.reset();
  // Padding cells, and what references may still copy in, escaped.
  bound_ += (padStart - padBudget_) * kEventBound;
  if (!refs_.empty()) bound_ += kEscapeBound * refBudget_;
}

}  // namespace md
