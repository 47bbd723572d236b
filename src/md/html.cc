#include "md/html.h"

#include <array>
#include <unordered_map>
#include <vector>

#include "md/smartypants.h"

namespace md {
namespace {

constexpr std::array<std::uint8_t, 256> makeEscapeTable() {
  std::array<std::uint8_t, 256> t{};
  t['&'] = 1;
  t['<'] = 2;
  t['>'] = 3;
  t['"'] = 4;
  return t;
}
constexpr std::array<std::uint8_t, 256> kEscape = makeEscapeTable();
constexpr std::string_view kEscaped[] = {"", "&amp;", "&lt;", "&gt;", "&quot;"};

// Bytes that escaping or smart punctuation may change.
constexpr std::array<bool, 256> makeSpecial() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("&<>\"'(-.`0123456789")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = makeSpecial();

bool isTightParagraph(const Node* para) {
  const Node* item = para->parent;
  if (!item || item->kind != Kind::ListItem) return false;
  const Node* list = item->parent;
  return list && list->kind == Kind::List && (list->tight || (item->listFlags & ListTerm));
}

// Entity references in an address are resolved before the address is
// escaped again, so that "&amp;" in the source stays one ampersand.
void escapeLink(std::string& out, std::string_view s) {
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

class Renderer {
 public:
  explicit Renderer(std::string& out) : out_(out) {}

  void document(const Node* doc) {
    collectHeadings(doc);
    headingHtml_.resize(headings_.size());
    // The contents entries are rendered first, as the quote state then
    // carries on into the body; each entry then takes the heading's body
    // rendering so that both read the same.
    {
      std::string scratch;
      std::swap(scratch, out_);
      for (const Node* h : headings_) children(h);
      std::swap(scratch, out_);
    }
    // The body goes straight into the output; the contents list is put in
    // front of it afterwards, in place.
    bodyStart_ = out_.size();
    wroteAny_ = !headings_.empty();
    children(doc);
    std::string nav = toc();
    out_.insert(bodyStart_, nav);
  }

 private:
  // A line feed whenever something has been written before, even if that
  // already ends in one: the separators between blocks follow from where
  // each kind of block asks for one, as the pages have always shown them.
  // Text is only ever written after a tag, so "nothing written" can only
  // mean the start of a body with no contents list in front.
  void cr() {
    if (wroteAny_ || out_.size() != bodyStart_) out_ += '\n';
  }

  void collectHeadings(const Node* n) {
    for (const Node* c = n->first; c; c = c->next) {
      if (c->kind == Kind::Heading && !c->isTitleBlock) {
        c->tocIndex = static_cast<int>(headings_.size());
        headings_.push_back(c);
      } else if (c->isContainer()) {
        collectHeadings(c);
      }
    }
  }

  // The contents list, each entry the heading's body rendering.
  std::string toc() const {
    if (headings_.empty()) return {};
    std::string list = "<nav>\n";
    int level = 0;
    for (const Node* h : headings_) {
      if (h->level > level) {
        for (; level < h->level; ++level) list += "\n<ul>\n<li>";
      } else if (h->level == level) {
        list += "</li>\n\n<li>";
      } else {
        for (; level > h->level; --level) list += "</li>\n</ul>";
        list += "</li>\n\n<li>";
      }
      list += "<a href=\"#";
      escapeHtml(list, h->x->id);
      list += "\">";
      auto [from, len] = headingHtml_[static_cast<std::size_t>(h->tocIndex)];
      list.append(out_, from, len);
      list += "</a>";
    }
    for (; level > 0; --level) list += "</li>\n</ul>";
    list += "\n\n</nav>\n";
    return list;
  }

  void children(const Node* n) {
    const Node* prev = nullptr;
    for (const Node* c = n->first; c; c = c->next) {
      node(c, prev);
      prev = c;
    }
  }

  void text(std::string_view t) {
    bool plain = true;
    for (char c : t) {
      if (kSpecial[static_cast<unsigned char>(c)]) {
        plain = false;
        break;
      }
    }
    if (plain) {
      out_ += t;
      return;
    }
    scratch_.clear();
    escapeHtml(scratch_, t);
    smart_.process(out_, scratch_);
  }

  // The last block of a list item runs straight into the item's end tag.
  static bool endsItem(const Node* n) { return !n->next && n->parent->kind == Kind::ListItem; }

  void heading(const Node* n) {
    cr();
    char tag[4] = {'h', static_cast<char>('0' + n->level), '>', 0};
    out_ += '<';
    out_ += tag[0];
    out_ += tag[1];
    if (n->isTitleBlock) out_ += " class=\"title\"";
    if (!n->isTitleBlock && !n->x->id.empty()) {
      out_ += " id=\"";
      escapeHtml(out_, n->x->id);
      out_ += '"';
    }
    out_ += '>';
    std::size_t start = out_.size();
    children(n);
    if (!n->isTitleBlock && n->tocIndex >= 0) {
      headingHtml_[static_cast<std::size_t>(n->tocIndex)] = {start, out_.size() - start};
    }
    out_ += "</";
    out_ += tag;
    if (!endsItem(n)) cr();
  }

  void paragraph(const Node* n, const Node* prev) {
    if (isTightParagraph(n)) {
      children(n);
      return;
    }
    if (prev) {
      switch (prev->kind) {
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
    } else if (n->parent->kind == Kind::BlockQuote) {
      cr();
    }
    out_ += "<p>";
    children(n);
    out_ += "</p>";
    if (!endsItem(n)) cr();
  }

  void codeBlock(const Node* n) {
    cr();
    out_ += "<pre><code";
    if (!n->x->info.empty()) {
      out_ += " class=\"language-";
      escapeHtml(out_, n->x->info);
      out_ += '"';
    }
    out_ += '>';
    escapeHtml(out_, n->literal);
    out_ += "</code></pre>";
    if (n->parent->kind != Kind::ListItem) cr();
  }

  void list(const Node* n) {
    bool ordered = n->listFlags & ListOrdered, def = n->listFlags & ListDefinition;
    const Node* item = n->parent;
    cr();
    if (item->kind == Kind::ListItem && item->parent->tight) cr();
    out_ += def ? "<dl>" : ordered ? "<ol>" : "<ul>";
    cr();
    children(n);
    out_ += def ? "</dl>" : ordered ? "</ol>" : "</ul>";
    switch (item->kind) {
      case Kind::ListItem:
        if (n->next) cr();
        break;
      case Kind::Document:
      case Kind::BlockQuote:
        cr();
        break;
      default:
        break;
    }
  }

  void listItem(const Node* n, const Node* prev) {
    bool term = n->listFlags & ListTerm, def = n->listFlags & ListDefinition;
    const Node* list = n->parent;
    if (prev && !list->tight && !(list->listFlags & ListDefinition)) cr();
    out_ += term ? "<dt>" : def ? "<dd>" : "<li>";
    children(n);
    out_ += term ? "</dt>" : def ? "</dd>" : "</li>";
    cr();
  }

  void cell(const Node* n, const Node* prev) {
    if (!prev) cr();
    out_ += n->isHeader ? "<th" : "<td";
    switch (n->align) {
      case Align::Left: out_ += " align=\"left\""; break;
      case Align::Right: out_ += " align=\"right\""; break;
      case Align::Center: out_ += " align=\"center\""; break;
      case Align::None: break;
    }
    if (n->colspan > 0) {
      out_ += " colspan=\"";
      out_ += std::to_string(n->colspan);
      out_ += '"';
    }
    out_ += '>';
    children(n);
    out_ += n->isHeader ? "</th>" : "</td>";
    cr();
  }

  // Containers ask for a line feed before their opening tag and after their
  // closing one; a closing tag's line feed and the next block's own make
  // the blank line between two siblings.
  void wrap(const Node* n, std::string_view open, std::string_view close) {
    cr();
    out_ += open;
    children(n);
    out_ += close;
    cr();
  }

  void node(const Node* n, const Node* prev) {
    switch (n->kind) {
      case Kind::Document:
        children(n);
        break;
      case Kind::Paragraph:
        paragraph(n, prev);
        break;
      case Kind::Heading:
        heading(n);
        break;
      case Kind::BlockQuote:
        wrap(n, "<blockquote>", "</blockquote>");
        break;
      case Kind::List:
        list(n);
        break;
      case Kind::ListItem:
        listItem(n, prev);
        break;
      case Kind::CodeBlock:
        codeBlock(n);
        break;
      case Kind::HtmlBlock:
        cr();
        out_ += n->literal;
        cr();
        break;
      case Kind::HorizontalRule:
        cr();
        out_ += "<hr>";
        cr();
        break;
      case Kind::MathBlock:
        // Display math asks for no line of its own on either side.
        out_ += "<p><span class=\"math display\">\\[";
        escapeHtml(out_, n->literal);
        out_ += "\\]</span></p>";
        break;
      case Kind::Table:
        wrap(n, "<table>", "</table>");
        break;
      case Kind::TableHeader:
        wrap(n, "<thead>", "</thead>");
        break;
      case Kind::TableBody:
        cr();
        out_ += "<tbody>";
        if (!n->first) cr();
        children(n);
        out_ += "</tbody>";
        cr();
        break;
      case Kind::TableFooter:
        wrap(n, "<tfoot>", "</tfoot>");
        break;
      case Kind::TableRow:
        wrap(n, "<tr>", "</tr>");
        break;
      case Kind::TableCell:
        cell(n, prev);
        break;
      case Kind::Figure:
        out_ += "<figure>";
        children(n);
        out_ += "\n</figure>\n";
        break;
      case Kind::Caption:
        out_ += "<figcaption>";
        children(n);
        out_ += "</figcaption>";
        break;
      case Kind::Text:
        text(n->literal);
        break;
      case Kind::RawHtml:
        out_ += n->literal;
        break;
      case Kind::Emph:
        out_ += "<em>";
        children(n);
        out_ += "</em>";
        break;
      case Kind::Strong:
        out_ += "<strong>";
        children(n);
        out_ += "</strong>";
        break;
      case Kind::Del:
        out_ += "<del>";
        children(n);
        out_ += "</del>";
        break;
      case Kind::Code:
        out_ += "<code>";
        escapeHtml(out_, n->literal);
        out_ += "</code>";
        break;
      case Kind::Link:
        out_ += "<a href=\"";
        escapeLink(out_, n->x->destination);
        out_ += '"';
        if (n->x->hasTitle && !n->x->title.empty()) {
          out_ += " title=\"";
          escapeHtml(out_, n->x->title);
          out_ += '"';
        }
        out_ += '>';
        children(n);
        out_ += "</a>";
        break;
      case Kind::Image:
        out_ += "<img src=\"";
        escapeLink(out_, n->x->destination);
        out_ += "\" alt=\"";
        children(n);
        out_ += '"';
        if (n->x->hasTitle && !n->x->title.empty()) {
          out_ += " title=\"";
          escapeHtml(out_, n->x->title);
          out_ += '"';
        }
        out_ += '>';
        break;
      case Kind::Hardbreak:
        out_ += "<br>\n";
        break;
      case Kind::Math:
        out_ += "<span class=\"math inline\">\\(";
        escapeHtml(out_, n->literal);
        out_ += "\\)</span>";
        break;
    }
  }

  std::string& out_;
  std::size_t bodyStart_ = 0;
  bool wroteAny_ = false;  // the contents list stands in front of the body
  std::string scratch_;
  SmartPunct smart_;
  std::vector<const Node*> headings_;
  // Where each heading's content stands in the body, by contents position.
  std::vector<std::pair<std::size_t, std::size_t>> headingHtml_;
};

}  // namespace

void escapeHtml(std::string& out, std::string_view text) {
  std::size_t mark = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t e = kEscape[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    out.append(text.substr(mark, i - mark));
    out += kEscaped[e];
    mark = i + 1;
  }
  out.append(text.substr(mark));
}

void renderHtml(const Node* doc, std::string& out) {
  Renderer r(out);
  r.document(doc);
}

}  // namespace md
