#include "md/html.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "md/chars.h"
#include "md/ids.h"
#include "md/inline.h"
#include "md/smartypants.h"

namespace md {

Event readEvent(LogReader& r) {
  Event e;
  std::uint8_t t = r.tag();
  e.op = t & kTagMask;
  e.kind = static_cast<Kind>(t & ~kTagMask);
  if (e.op == kHeading) {
    e.op = kLeaf;
    e.kind = Kind::Heading;
    e.flags = t & ~kTagMask;
  }
  if (e.op == kOpen) {
    if (e.kind == Kind::List || e.kind == Kind::ListItem) e.flags = r.byte();
    return e;
  }
  if (e.op != kLeaf) return e;
  switch (e.kind) {
    case Kind::HorizontalRule:
      break;
    case Kind::CodeBlock:
      e.text = r.span();
      e.id = r.span();
      break;
    case Kind::TableCell:
      e.flags = r.byte();
      e.colspan = static_cast<int>(r.varint());
      e.text = r.span();
      break;
    case Kind::Heading:
      e.text = r.span();
      if (e.flags & HeadingTitle) break;
      if (e.flags & HeadingExplicitId) {
        e.id = r.span();
        e.slot = r.pos();
      } else {
        e.idEntry = static_cast<std::uint32_t>(r.varint());
      }
      e.suffix = r.varint();
      break;
    default:
      e.text = r.span();
      break;
  }
  return e;
}

namespace {

std::size_t digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

std::size_t escapedSize(std::string_view s) {
  std::size_t n = s.size();
  for (char c : s) n += kEscaped[kEscape[static_cast<unsigned char>(c)]].size() - (kEscape[static_cast<unsigned char>(c)] ? 1 : 0);
  return n;
}

// The id as it stands in the page (escaped), from a heading event.
std::size_t idSize(const Event& e, const IdTable& ids) {
  std::size_t n = (e.flags & HeadingExplicitId) ? escapedSize(e.id) : ids.text(e.idEntry).size();
  if (e.suffix) n += 1 + digits(e.suffix);
  return n;
}

constexpr std::string_view kUp = "\n<ul>\n<li>";
constexpr std::string_view kSame = "</li>\n\n<li>";
constexpr std::string_view kDown = "</li>\n</ul>";
constexpr std::string_view kNavOpen = "<nav>\n";
constexpr std::string_view kNavClose = "\n\n</nav>\n";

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
    if (level > level_) {
      for (; level_ < level; ++level_) put(kUp);
    } else if (level == level_) {
      put(kSame);
    } else {
      for (; level_ > level; --level_) put(kDown);
      put(kSame);
    }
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
  Renderer(const Parser& p, Out& out, SmartPunct& smart, std::size_t& refBudget, Toc& toc)
      : reader_(p.log().begin()), out_(out), inline_(p.refs(), refBudget, smart, out), toc_(toc), ids_(p.ids()) {}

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
    cr();
    int level = e.flags & HeadingLevelMask;
    char tag[4] = {'h', static_cast<char>('0' + level), '>', 0};
    bool title = e.flags & HeadingTitle;
    std::size_t idPos = 0, idLen = 0;
    if (title) {
      char open[3] = {'<', 'h', tag[1]};
      out_.put(std::string_view(open, 3));
      out_.put(" class=\"title\"");
    } else {
      char open[8] = {'<', 'h', tag[1], ' ', 'i', 'd', '=', '"'};
      out_.put(std::string_view(open, 8));
      idPos = out_.size();
      if (e.flags & HeadingExplicitId) {
        escapeHtml(out_, e.id);
      } else {
        out_.put(ids_.text(e.idEntry));
      }
      if (e.suffix) {
        char digits[24];
        char* end = digits + sizeof digits;
        char* p = end;
        for (std::uint64_t v = e.suffix; v; v /= 10) *--p = static_cast<char>('0' + v % 10);
        *--p = '-';
        out_.put(std::string_view(p, static_cast<std::size_t>(end - p)));
      }
      idLen = out_.size() - idPos;
      out_.put('"');
    }
    out_.put('>');
    std::size_t start = out_.size();
    inline_.render(e.text);
    if (!title) toc_.entry(level, idPos, idLen, start, out_.size() - start);
    char close[5] = {'<', '/', 'h', tag[1], '>'};
    out_.put(std::string_view(close, 5));
    if (!endsItem(parent)) cr();
  }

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
    if (!endsItem(parent)) cr();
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

  void cell(const Event& e, const Kind* prev) {
    if (!prev) cr();
    bool header = e.flags & CellHeader;
    out_.put(header ? "<th" : "<td");
    switch (static_cast<Align>(e.flags & CellAlignMask)) {
      case Align::Left: out_.put(" align=\"left\""); break;
      case Align::Right: out_.put(" align=\"right\""); break;
      case Align::Center: out_.put(" align=\"center\""); break;
      case Align::None: break;
    }
    if (e.colspan > 0) {
      out_.put(" colspan=\"");
      out_.put(std::to_string(e.colspan));
      out_.put('"');
    }
    out_.put('>');
    inline_.render(e.text);
    out_.put(header ? "</th>" : "</td>");
    cr();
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
      case Kind::TableRow:
        wrap(e, parent, "<tr>", "</tr>");
        break;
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
  Toc& toc_;
  const IdTable& ids_;
  std::size_t bodyStart_ = 0;
  bool wroteAny_ = false;
  std::string scratch_;
};

// Letters, digits and blanks only: nothing that a construct, escaping or
// smart punctuation would touch.
bool isPlainText(std::string_view t) {
  for (char c : t) {
    if (!isAlnum(c) && c != ' ') return false;
  }
  return true;
}

// The contents list's size, and the quote state the body starts from: the
// list is rendered ahead of the body, so the headings' quotes count first.
std::size_t contentsSize(const Parser& p, SmartPunct& smart) {
  std::string scratch;
  Out out(scratch);
  std::size_t budget = p.refBudget();
  InlineRenderer in(p.refs(), budget, smart, out);
  LogReader r(p.log().begin());
  std::size_t size = kNavOpen.size() + kNavClose.size();
  int level = 0;
  for (;;) {
    if (r.peek() == kEndOfLog) break;
    Event e = readEvent(r);
    if (e.op != kLeaf || e.kind != Kind::Heading || (e.flags & HeadingTitle)) continue;
    int l = e.flags & HeadingLevelMask;
    if (l > level) {
      size += kUp.size() * static_cast<std::size_t>(l - level);
    } else if (l == level) {
      size += kSame.size();
    } else {
      size += kDown.size() * static_cast<std::size_t>(level - l) + kSame.size();
    }
    level = l;
    size += 16 + idSize(e, p.ids());
    // A heading of plain words renders as itself and moves no quote.
    if (isPlainText(e.text)) {
      size += e.text.size();
      continue;
    }
    std::size_t before = out.size();
    in.render(e.text);
    size += out.size() - before;
    if (out.size() > 65536) out.truncate(0);
  }
  size += kDown.size() * static_cast<std::size_t>(level);
  return size;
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

std::size_t renderHtml(const Parser& parser, std::string& page, std::size_t reserve, std::size_t limit) {
  SmartPunct smart;
  std::size_t room = 0;
  bool headings = parser.headingCount() > 0;
  if (headings) room = contentsSize(parser, smart);
  const SmartPunct bodyState = smart;
  std::size_t budget = parser.refBudget();
  std::size_t base = page.size();
  std::size_t tables = 0;
  page.reserve(base + std::min(room + reserve, limit));
  page.append(room, '\0');
  {
    Toc toc(page, base, room);
    if (headings) toc.open();
    {
      Out out(page);
      out.growLimit(base + limit);
      toc.source(&out);
      Renderer r(parser, out, smart, budget, toc);
      r.document(base + room, headings);
      tables = r.tablePeak();
    }
    if (!headings || toc.close()) return tables;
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
      Renderer r(parser, out, smart, budget, toc);
      r.document(0, headings);
    }
    toc.close();
  }
  page += list;
  page += body;
  return tables;
}

}  // namespace md
