#include "md/html.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "md/chars.h"
#include "md/ids.h"
#include "md/inline.h"
#include "md/limits.h"
#include "md/smartypants.h"

namespace md {

namespace {

constexpr std::string_view kUp = "\n<ul>\n<li>";
constexpr std::string_view kSame = "</li>\n\n<li>";
constexpr std::string_view kDown = "</li>\n</ul>";
constexpr std::string_view kNavOpen = "<nav>\n";
constexpr std::string_view kNavClose = "\n\n</nav>\n";
// A heading's tags by level, from constant tables: made on the stack a byte
// at a time, they would be read back before their bytes had settled. The
// opening tag after a line feed, the closing one before one.
constexpr const char* kHeadingOpen[8] = {"\n<h0 id=\"", "\n<h1 id=\"", "\n<h2 id=\"", "\n<h3 id=\"",
                                         "\n<h4 id=\"", "\n<h5 id=\"", "\n<h6 id=\"", "\n<h7 id=\""};
constexpr const char* kHeadingClose[8] = {"</h0>\n", "</h1>\n", "</h2>\n", "</h3>\n",
                                          "</h4>\n", "</h5>\n", "</h6>\n", "</h7>\n"};
constexpr std::string_view kSameEntry = "</li>\n\n<li><a href=\"#";  // kSame, then an entry's link

// From the contents list's current level to a heading's: a list opened
// per level up, closed per level down, an item ended at the same level.
template <typename Put>
void levelStep(int& current, int level, Put put) {
  if (level > current) {
    for (; current < level; ++current) put(kUp);
  } else if (level == current) {
    put(kSame);
  } else {
    for (; current > level; --current) put(kDown);
    put(kSame);
  }
}

// Writes s at to; returns its end.
inline char* emit(char* to, std::string_view s) {
  copyShort(to, s.data(), s.size());
  return to + s.size();
}

constexpr std::size_t kSuffixMax = Log::kSuffixSlot;

// A heading's id as it stands in the page: an explicit one escaped, then
// the suffix that makes it unique.
void writeId(Out& out, const Event& e) {
  if (e.flags & HeadingExplicitId) {
    escapeHtml(out, e.id);
  } else {
    out.put(e.id);
  }
  if (!e.suffix.empty()) {
    out.put('-');
    out.put(e.suffix);
  }
}

static_assert(kPlainHeadingMax + 64 <= Out::kRoom, "a plain heading and its tags fit the output's room");

// A heading with an automatic id and a text of plain words (most of them):
// the body and the contents list write it in one piece.
bool isPlainHeading(const Event& e) {
  return !(e.flags & (HeadingTitle | HeadingExplicitId)) && isPlainHeadingText(e.id, e.text);
}

// The id as it stands in the page.
std::size_t writtenIdSize(const Event& e) {
  std::size_t n = e.id.size();
  if (e.flags & HeadingExplicitId) {
    for (char c : e.id) n += kEscaped[kEscape[static_cast<unsigned char>(c)]].size() - (kEscape[static_cast<unsigned char>(c)] ? 1 : 0);
  }
  return n + (e.suffix.empty() ? 0 : 1 + e.suffix.size());
}

// A plain heading, as the pieces around and between its id and its text
// (with the suffix at most 64 bytes in all) give it.
inline __attribute__((always_inline)) void writePlainHeading(Out& out, std::string_view id, std::string_view suffix,
                                                             std::string_view text, std::string_view before,
                                                             std::string_view between, std::string_view after) {
  std::size_t size = before.size() + id.size() + kSuffixMax + between.size() + text.size() + after.size();
  char* w = emit(out.room(size), before);
  w = emit(w, id);
  if (!suffix.empty()) {
    *w++ = '-';
    w = emit(w, suffix);
  }
  w = emit(w, between);
  w = emit(w, text);
  out.advance(emit(w, after));
}
inline __attribute__((always_inline)) void writePlainHeading(Out& out, const Event& e, std::string_view before,
                                                             std::string_view between, std::string_view after) {
  writePlainHeading(out, e.id, e.suffix, e.text, before, between, after);
}

// Plain headings that follow one another with the same tag (the same
// level, automatic ids), as the pieces around them give them; the reader
// stops before the first other event. A heading that repeats the one
// before, e (a flood of one heading), is its pieces up to the suffix and
// after it, made once; they hold its id and text for the comparison too,
// since a reader that gives the log back as it goes may have given back
// the block that e's id stood in.
void writeHeadingRun(LogReader& r, const Event& e, Out& out, std::string_view before, std::string_view between,
                     std::string_view after) {
  constexpr std::size_t kPiece = 48;
  char head[kPiece], tail[kPiece];
  std::size_t headLen = before.size() + e.id.size() + 1, tailLen = between.size() + e.text.size() + after.size();
  bool repeats = headLen <= kPiece && tailLen <= kPiece;
  std::string_view runId, runText;
  const bool idIsText = e.id.data() == e.text.data();
  if (repeats) {
    char* w = emit(head, before);
    runId = std::string_view(w, e.id.size());
    w = emit(w, e.id);
    *w = '-';
    w = emit(tail, between);
    runText = std::string_view(w, e.text.size());
    emit(emit(w, e.text), after);
  }
  const std::uint8_t tag = kHeading | e.flags;
  while (r.peek() == tag) {
    r.tag();
    std::string_view text = r.span();
    std::size_t n = r.varint();
    std::string_view id = n ? r.bytes(n) : text;
    std::string_view suffix = r.autoSuffix();
    if (repeats && !suffix.empty() && sameText(text, runText) && ((n == 0 && idIsText) || sameText(id, runId))) {
      char* w = out.room(2 * kPiece + kSuffixMax);
      std::memcpy(w, head, kPiece);
      w += headLen;
      copyShort(w, suffix.data(), suffix.size());
      w += suffix.size();
      std::memcpy(w, tail, kPiece);
      out.advance(w + tailLen);
      continue;
    }
    writePlainHeading(out, id, suffix, text, before, between, after);
  }
}

// What the list ahead wrote for each entry it rendered (all but plain
// headings): the text's length and the quotes it set, so that the body
// takes the text from the list instead of rendering it again.
using ContentsNotes = std::vector<std::uint32_t, MappedAllocator<std::uint32_t>>;
constexpr std::uint32_t kNoteLength = (std::uint32_t{1} << 28) - 1;

// The contents list, written in front of the body in the room kept for it
// while the body's headings are rendered, or apart when it would not fit.
class Toc {
 public:
  // In the room of the page from base on.
  Toc(std::string& page, std::size_t base, std::size_t room) : page_(page), at_(base), end_(base + room) {}
  // Apart, in list.
  Toc(std::string& page, std::string& list) : page_(page), list_(&list) {}
  // Where the body is written, for entries taken from it.
  void source(Out* out) { out_ = out; }

  void open() { put(kNavOpen); }
  void entry(int level, std::size_t idPos, std::size_t idLen, std::size_t contentPos, std::size_t contentLen) {
    levelStep(level_, level, [&](std::string_view s) { put(s); });
    put("<a href=\"#");
    putFromPage(idPos, idLen);
    put("\">");
    putFromPage(contentPos, contentLen);
    put("</a>");
  }
  // True when the list filled its room exactly.
  bool close() {
    for (; level_ > 0; --level_) put(kDown);
    put(kNavClose);
    return fits_ && at_ == end_;
  }

 private:
  void put(std::string_view s) { copy(s.data(), s.size()); }
  void putFromPage(std::size_t pos, std::size_t len) { copy(out_->at(pos, len), len); }
  void copy(const char* from, std::size_t len) {
    if (list_) {
      list_->append(from, len);
    } else if (at_ + len > end_) {
      fits_ = false;
    } else {
      copyShort(page_.data() + at_, from, len);
      at_ += len;
    }
  }
  std::string& page_;
  Out* out_ = nullptr;
  std::string* list_ = nullptr;
  std::size_t at_ = 0, end_ = 0;
  int level_ = 0;
  bool fits_ = true;
};

// Where a block stands: its kind and flags, and its parent's.
struct Context {
  Kind kind;
  std::uint8_t flags;
  const Context* parent;
};

class Renderer {
 public:
  // toc: where the contents entries go while the body is written (none when
  // the list is written ahead).
  Renderer(LogReader reader, const Parser& p, Out& out, SmartPunct& smart, std::size_t& refBudget, Toc* toc)
      : reader_(reader), out_(out), inline_(p.refs(), refBudget, smart, out), toc_(toc) {}

  std::size_t tablePeak() const { return inline_.tablePeak_; }

  void document(std::size_t bodyStart, bool headings) {
    bodyStart_ = bodyStart;
    wroteAny_ = headings;
    inline_.bodyStart_ = bodyStart;
    inline_.wroteAny_ = headings;
    Context doc{Kind::Document, 0, nullptr};
    children(doc);
  }

 private:
  // A line feed whenever something has been written before, even if that
  // already ends in one: the separators between blocks follow from where
  // each kind of block asks for one, as the pages have always shown them.
  // Text is only ever written after a tag, so "nothing written" can only
  // mean the start of a body with no contents list in front.
  void cr() {
    if (wroteAny_ || out_.size() != bodyStart_) out_.put('\n');
  }

  // Whether another block follows in the same container.
  bool hasNext() {
    std::uint8_t t = reader_.peek();
    return (t & kTagMask) != kClose && t != kEndOfLog;
  }

  void children(const Context& ctx) {
    bool hasPrev = false;
    Kind prev = Kind::Document;
    for (;;) {
      std::uint8_t t = reader_.peek();
      if ((t & kTagMask) == kClose || t == kEndOfLog) {
        reader_.tag();
        return;
      }
      Event e = readEvent(reader_);
      if (e.op == kNothing) continue;
      node(e, ctx, hasPrev ? &prev : nullptr);
      hasPrev = true;
      prev = e.kind;
    }
  }

  // The last block of a list item runs straight into the item's end tag.
  bool endsItem(const Context& parent) { return parent.kind == Kind::ListItem && !hasNext(); }

  void heading(const Event& e, const Context& parent) {
    int level = e.flags & HeadingLevelMask;
    if (notes_ && parent.kind != Kind::ListItem && isListedPlain(e)) {
      plainHeadingAfterList(e, level);
      return;
    }
    cr();
    if (notes_ && !(e.flags & HeadingTitle)) {
      headingAfterList(e, level);
      if (!endsItem(parent)) cr();
      return;
    }
    bool title = e.flags & HeadingTitle;
    std::size_t idPos = 0, idLen = 0;
    if (title) {
      out_.put(std::string_view(kHeadingOpen[level] + 1, 3));
      out_.put(" class=\"title\"");
    } else {
      out_.put(std::string_view(kHeadingOpen[level] + 1, 8));
      idPos = out_.size();
      writeId(out_, e);
      idLen = out_.size() - idPos;
      out_.put('"');
    }
    out_.put('>');
    std::size_t start = out_.size();
    inline_.render(e.text);
    if (!title && toc_) toc_->entry(level, idPos, idLen, start, out_.size() - start);
    out_.put(std::string_view(kHeadingClose[level], 5));
    if (!endsItem(parent)) cr();
  }

  // A plain heading of the contents list; every one is when the document
  // holds no other kind.
  bool isListedPlain(const Event& e) const {
    return allPlain_ ? !(e.flags & HeadingTitle) : isPlainHeading(e);
  }

  // A plain heading outside a list item after the list ahead, with the line
  // feeds on either side, in one piece.
  void plainHeadingAfterList(const Event& e, int level) {
    if (nextNote_ < notes_->size()) {
      levelStep(listLevel_, level, [&](std::string_view piece) { listAt_ += piece.size(); });
      listAt_ += 16 + writtenIdSize(e) + e.text.size();
    }
    bool lineBefore = wroteAny_ || out_.size() != bodyStart_;
    std::string_view close(kHeadingClose[level], 6);
    writePlainHeading(out_, e, std::string_view(kHeadingOpen[level] + !lineBefore, 9 - !lineBefore), "\">", close);
    // The same kind of heading again (a flood of them): each in one piece,
    // once no entry's place in the list need be followed.
    if (allPlain_ && nextNote_ >= notes_->size()) {
      writeHeadingRun(reader_, e, out_, std::string_view(kHeadingOpen[level], 9), "\">", close);
    }
  }

  // A heading whose text the list ahead holds already: the list's place is
  // followed along its entries, as it wrote them.
  void headingAfterList(const Event& e, int level) {
    std::string_view open(kHeadingOpen[level] + 1, 8), close(kHeadingClose[level], 5);
    // Once no noted entry is ahead, the list's place is no longer needed.
    bool follow = nextNote_ < notes_->size();
    if (follow) levelStep(listLevel_, level, [&](std::string_view piece) { listAt_ += piece.size(); });
    if (isPlainHeading(e)) {
      if (follow) listAt_ += 16 + writtenIdSize(e) + e.text.size();
      writePlainHeading(out_, e, open, "\">", close);
      return;
    }
    std::uint32_t note = (*notes_)[nextNote_++];
    std::size_t at = listAt_ + 12 + writtenIdSize(e), length = note & kNoteLength;
    listAt_ = at + length + 4;
    out_.put(open);
    writeId(out_, e);
    out_.put("\">");
    for (std::size_t done = 0; done < length;) {
      std::size_t n = std::min(length - done, Out::kRoom);
      char* w = out_.room(n);
      std::memcpy(w, out_.flushed(at + done), n);
      out_.advance(w + n);
      done += n;
    }
    inline_.smart().apply({static_cast<std::uint8_t>((note >> 28) & 3), static_cast<std::uint8_t>(note >> 30)});
    out_.put(close);
  }

 public:
  // The list ahead starts at listStart, with these notes.
  // allPlain: every heading of the list is a plain one.
  void followList(const ContentsNotes& notes, std::size_t listStart, bool allPlain) {
    notes_ = &notes;
    allPlain_ = allPlain;
    listAt_ = listStart + kNavOpen.size();
  }

 private:
  static bool isTightParagraph(const Context& parent) {
    if (parent.kind != Kind::ListItem) return false;
    const Context* list = parent.parent;
    return list && list->kind == Kind::List &&
           ((list->flags & ListTight) || (parent.flags & ListTerm));
  }

  void paragraph(const Event& e, const Context& parent, const Kind* prev) {
    if (isTightParagraph(parent)) {
      inline_.render(e.text);
      return;
    }
    if (prev) {
      switch (*prev) {
        case Kind::HtmlBlock:
        case Kind::List:
        case Kind::Paragraph:
        case Kind::Heading:
        case Kind::Figure:
        case Kind::CodeBlock:
        case Kind::BlockQuote:
        case Kind::HorizontalRule:
          cr();
          break;
        default:
          break;
      }
    } else if (parent.kind == Kind::BlockQuote) {
      cr();
    }
    out_.put("<p>");
    inline_.render(e.text);
    out_.put("</p>");
    if (parent.kind == Kind::ListItem) {
      if (!endsItem(parent)) cr();
      return;
    }
    // More paragraphs side by side (outside list items, where none ends
    // an item): each between the line feeds of both, without a round
    // through the reader's loop.
    out_.put('\n');
    while (reader_.peek() == (kLeaf | static_cast<std::uint8_t>(Kind::Paragraph))) {
      reader_.tag();
      std::string_view text = reader_.span();
      out_.put("\n<p>");
      inline_.render(text);
      out_.put("</p>\n");
    }
  }

  void codeBlock(const Event& e, const Context& parent) {
    cr();
    out_.put("<pre><code");
    if (!e.id.empty()) {
      out_.put(" class=\"language-");
      escapeHtml(out_, e.id);
      out_.put('"');
    }
    out_.put('>');
    escapeHtml(out_, e.text);
    out_.put("</code></pre>");
    if (parent.kind != Kind::ListItem) cr();
  }

  void list(const Event& e, const Context& parent) {
    bool ordered = e.flags & ListOrdered, def = e.flags & ListDefinition;
    cr();
    if (parent.kind == Kind::ListItem && parent.parent && (parent.parent->flags & ListTight)) cr();
    out_.put(def ? "<dl>" : ordered ? "<ol>" : "<ul>");
    cr();
    Context self{Kind::List, e.flags, &parent};
    children(self);
    out_.put(def ? "</dl>" : ordered ? "</ol>" : "</ul>");
    switch (parent.kind) {
      case Kind::ListItem:
        if (hasNext()) cr();
        break;
      case Kind::Document:
      case Kind::BlockQuote:
        cr();
        break;
      default:
        break;
    }
  }

  void listItem(const Event& e, const Context& list, const Kind* prev) {
    bool term = e.flags & ListTerm, def = e.flags & ListDefinition;
    if (prev && !(list.flags & ListTight) && !(list.flags & ListDefinition)) cr();
    out_.put(term ? "<dt>" : def ? "<dd>" : "<li>");
    Context self{Kind::ListItem, e.flags, &list};
    children(self);
    out_.put(term ? "</dt>" : def ? "</dd>" : "</li>");
    cr();
  }

  // A cell's tags by kind and alignment, in one piece each (cells come by
  // the million in a large table).
  static constexpr std::string_view kCellOpen[2][4] = {
      {"<td>", "<td align=\"left\">", "<td align=\"right\">", "<td align=\"center\">"},
      {"<th>", "<th align=\"left\">", "<th align=\"right\">", "<th align=\"center\">"}};

  void cell(const Event& e, const Kind* prev) {
    if (!prev) cr();
    bool header = e.flags & CellHeader;
    std::string_view open = kCellOpen[header][e.flags & CellAlignMask];
    if (e.colspan > 0) {
      out_.put(open.substr(0, open.size() - 1));
      out_.put(" colspan=\"");
      out_.put(std::to_string(e.colspan));
      out_.put("\">");
    } else {
      out_.put(open);
    }
    inline_.render(e.text);
    // Text always stands before the line feed here: cr() would write it.
    out_.put(header ? "</th>\n" : "</td>\n");
  }

  // Containers ask for a line feed before their opening tag and after their
  // closing one; a closing tag's line feed and the next block's own make
  // the blank line between two siblings.
  void wrap(const Event& e, const Context& parent, std::string_view open, std::string_view close) {
    cr();
    out_.put(open);
    Context self{e.kind, e.flags, &parent};
    children(self);
    out_.put(close);
    cr();
  }

  void node(const Event& e, const Context& parent, const Kind* prev) {
    switch (e.kind) {
      case Kind::Document:
        break;
      case Kind::Paragraph:
        paragraph(e, parent, prev);
        break;
      case Kind::Heading:
        heading(e, parent);
        break;
      case Kind::BlockQuote:
        wrap(e, parent, "<blockquote>", "</blockquote>");
        break;
      case Kind::List:
        list(e, parent);
        break;
      case Kind::ListItem:
        listItem(e, parent, prev);
        break;
      case Kind::CodeBlock:
        codeBlock(e, parent);
        break;
      case Kind::HtmlBlock:
        cr();
        out_.put(e.text);
        cr();
        break;
      case Kind::HorizontalRule:
        cr();
        out_.put("<hr>");
        cr();
        break;
      case Kind::MathBlock:
        // Display math asks for no line of its own on either side.
        out_.put("<p><span class=\"math display\">\\[");
        escapeHtml(out_, e.text);
        out_.put("\\]</span></p>");
        break;
      case Kind::Table:
        wrap(e, parent, "<table>", "</table>");
        break;
      case Kind::TableHeader:
        wrap(e, parent, "<thead>", "</thead>");
        break;
      case Kind::TableBody: {
        cr();
        out_.put("<tbody>");
        if ((reader_.peek() & kTagMask) == kClose) cr();
        Context self{e.kind, 0, &parent};
        children(self);
        out_.put("</tbody>");
        cr();
        break;
      }
      case Kind::TableFooter:
        wrap(e, parent, "<tfoot>", "</tfoot>");
        break;
      case Kind::TableRow: {
        // Inside a table, something always stands before: cr() writes its
        // line feed.
        out_.put("\n<tr>");
        Context self{e.kind, e.flags, &parent};
        children(self);
        out_.put("</tr>\n");
        break;
      }
      case Kind::TableCell:
        cell(e, prev);
        break;
      case Kind::Figure: {
        out_.put("<figure>");
        Context self{e.kind, 0, &parent};
        children(self);
        out_.put("\n</figure>\n");
        break;
      }
      case Kind::Caption:
        out_.put("<figcaption>");
        inline_.render(e.text);
        out_.put("</figcaption>");
        break;
    }
  }

  LogReader reader_;
  Out& out_;
  InlineRenderer inline_;
  Toc* toc_;
  const ContentsNotes* notes_ = nullptr;
  bool allPlain_ = false;
  std::size_t nextNote_ = 0, listAt_ = 0;
  int listLevel_ = 0;
  std::size_t bodyStart_ = 0;
  bool wroteAny_ = false;
  std::string scratch_;
};

// The contents list written ahead of the body, each entry's text rendered
// as the body renders its heading unless that depends on what stands
// before the heading (a quote that takes its side from it, a reference
// whose use depends on what earlier uses spent): true when none does.
bool writeContents(const Parser& p, Out& out, SmartPunct& smart, ContentsNotes& notes) {
  std::size_t budget = p.refBudget();
  std::size_t reads = smart.stateReads();
  bool fits = true;
  InlineRenderer in(p.refs(), budget, smart, out);
  LogReader r(p.log().begin());
  out.put(kNavOpen);
  int level = 0;
  bool allPlain = p.plainHeadings();
  while (r.peek() != kEndOfLog) {
    Event e = readEvent(r);
    if (e.op != kLeaf || e.kind != Kind::Heading || (e.flags & HeadingTitle)) continue;
    int headingLevel = e.flags & HeadingLevelMask;
    bool plain = allPlain || isPlainHeading(e);
    if (plain && headingLevel == level) {
      // The item before ends and this one starts in the same piece.
      writePlainHeading(out, e, kSameEntry, "\">", "</a>");
      if (allPlain) writeHeadingRun(r, e, out, kSameEntry, "\">", "</a>");
      continue;
    }
    levelStep(level, headingLevel, [&](std::string_view piece) { out.put(piece); });
    if (plain) {
      writePlainHeading(out, e, "<a href=\"#", "\">", "</a>");
      continue;
    }
    out.put("<a href=\"#");
    writeId(out, e);
    out.put("\">");
    std::size_t start = out.size();
    smart.markEffect();
    if (isPlainText(e.text)) {
      out.put(e.text);
    } else {
      in.render(e.text);
    }
    std::size_t length = out.size() - start;
    SmartPunct::Effect effect = smart.effect();
    if (length > kNoteLength) fits = false;
    notes.push_back(static_cast<std::uint32_t>(length & kNoteLength) | std::uint32_t{effect.set} << 28 |
                    std::uint32_t{effect.value} << 30);
    out.put("</a>");
  }
  for (; level > 0; --level) out.put(kDown);
  out.put(kNavClose);
  out.flush();
  return fits && smart.stateReads() == reads && in.referencesFound_ == 0;
}

}  // namespace

void escapeLink(Out& out, std::string_view s) {
  if (s.find('&') == std::string_view::npos) {
    escapeHtml(out, s);
    return;
  }
  std::string plain;
  plain.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      static constexpr std::pair<std::string_view, char> kNamed[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool done = false;
      for (auto [name, ch] : kNamed) {
        if (s.substr(i).starts_with(name)) {
          plain += ch;
          i += name.size() - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    plain += s[i];
  }
  escapeHtml(out, plain);
}

void InlineRenderer::text(std::string_view t) { smart_.text(out_, t); }

// A large page's room is faulted in a mebibyte at a time ahead of the
// writes, where the system allows: one call instead of a fault per page.
void Out::prepare(std::size_t need) {
  std::size_t to = std::min(s_.capacity(), std::max(need, ready_ + kPrefaultStep));
  std::size_t from = std::max(ready_, s_.size());
  if (s_.capacity() >= 4 * kPrefaultStep && to > from) populate(s_.data() + from, to - from);
  ready_ = to;
}

std::size_t renderHtml(Parser& parser, std::string& page, std::size_t reserve, std::size_t limit,
                       PageSink* sink) {
  SmartPunct smart;
  bool headings = parser.headingCount() > 0;
  std::size_t budget = parser.refBudget();
  std::size_t base = page.size();
  std::size_t tables = 0;
  page.reserve(base + std::min(reserve, limit));
  {
    // The list ahead, then the body, each written once; the log is given
    // back as the body is read.
    Out out(page);
    out.growLimit(base + limit);
    ContentsNotes notes;
    // A list of plain headings only is settled as it is written (no entry
    // depends on what stands before it, none is read back): it goes out
    // at once too.
    bool streaming = sink && parser.plainHeadings();
    if (streaming) out.streamTo(*sink);
    bool listed = !headings || writeContents(parser, out, smart, notes);
    if (listed || streaming) {
      // Streamed, the body is not kept, nor the list unless the body reads
      // entries back from it.
      if (sink && !streaming) {
        out.streamTo(*sink);
        if (notes.empty()) out.dropPage();
      }
      Renderer r(LogReader(parser.log()), parser, out, smart, budget, nullptr);
      if (headings) r.followList(notes, base, parser.plainHeadings());
      r.document(base, headings);
      return r.tablePeak();
    }
  }
  // Some entry may read otherwise in the body: the list's room is what it
  // took, and each entry is written there again from its heading in the
  // body (the body starting from the quotes the list left).
  std::size_t room = page.size() - base;
  const SmartPunct bodyState = smart;
  {
    Toc toc(page, base, room);
    toc.open();
    {
      Out out(page);
      out.growLimit(base + limit);
      toc.source(&out);
      Renderer r(LogReader(parser.log().begin()), parser, out, smart, budget, &toc);
      r.document(base + room, headings);
      tables = r.tablePeak();
    }
    if (toc.close()) {
      if (sink) sink->write(page);
      return tables;
    }
  }
  // The list did not fit its room (its headings read otherwise in the body,
  // where references had run out): the body once more, the list apart.
  page.resize(base);
  std::string body, list;
  smart = bodyState;
  budget = parser.refBudget();
  {
    Toc toc(body, list);
    toc.open();
    {
      Out out(body);
      toc.source(&out);
      Renderer r(LogReader(parser.log().begin()), parser, out, smart, budget, &toc);
      r.document(0, headings);
    }
    toc.close();
  }
  page += list;
  page += body;
  if (sink) sink->write(page);
  return tables;
}

}  // namespace md
