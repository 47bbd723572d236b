// The document tree shared by the parser and the renderer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace md {

enum class Kind : std::uint8_t {
  // blocks
  Document,
  Paragraph,
  Heading,
  BlockQuote,
  List,
  ListItem,
  CodeBlock,
  HtmlBlock,
  HorizontalRule,
  MathBlock,
  Table,
  TableHeader,
  TableBody,
  TableFooter,
  TableRow,
  TableCell,
  Figure,
  Caption,
  // inlines
  Text,
  RawHtml,  // inline tags and named entities, copied unchanged
  Emph,
  Strong,
  Del,
  Code,
  Link,
  Image,
  Hardbreak,
  Math,
};

enum ListFlags : std::uint8_t {
  ListOrdered = 1,
  ListDefinition = 2,
  ListTerm = 4,
  ListItemContainsBlock = 8,
  ListItemBeginningOfList = 16,
  ListItemEndOfList = 32,
};

enum class Align : std::uint8_t { None, Left, Right, Center };

struct Node {
  Kind kind = Kind::Document;
  Node* parent = nullptr;
  Node* first = nullptr;
  Node* last = nullptr;
  Node* next = nullptr;
  Node* prev = nullptr;

  // Block text still to be parsed inline (paragraphs, headings, cells), or the
  // literal of leaves (text, code, html, math).
  std::string_view content;
  std::string_view literal;

  // Links and images.
  std::string_view destination;
  std::string_view title;
  bool hasTitle = false;

  // Headings.
  int level = 0;
  bool isTitleBlock = false;
  bool autoId = false;
  mutable int tocIndex = -1;  // position in the table of contents, set by the renderer
  std::string_view id;
  std::string_view sourceText;  // kept for the automatic id

  // Lists.
  std::uint8_t listFlags = 0;
  bool tight = false;

  // Code blocks: the language word.
  std::string_view info;

  // Table cells.
  Align align = Align::None;
  int colspan = 0;
  bool isHeader = false;

  bool isContainer() const {
    switch (kind) {
      case Kind::Document:
      case Kind::BlockQuote:
      case Kind::List:
      case Kind::ListItem:
      case Kind::Table:
      case Kind::TableHeader:
      case Kind::TableBody:
      case Kind::TableFooter:
      case Kind::TableRow:
      case Kind::Figure:
        return true;
      default:
        return false;
    }
  }
};

// Owns every node and every buffer the parser synthesises, so that nodes can
// refer to text by view for the life of one conversion.
class Arena {
 public:
  Node* make(Kind kind) {
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    return &n;
  }
  std::string_view keep(std::string text) {
    return std::string_view(texts_.emplace_back(std::move(text)));
  }

 private:
  std::deque<Node> nodes_;
  std::deque<std::string> texts_;
};

inline void appendChild(Node* parent, Node* child) {
  child->parent = parent;
  child->prev = parent->last;
  if (parent->last) {
    parent->last->next = child;
  } else {
    parent->first = child;
  }
  parent->last = child;
}

inline void removeFromParent(Node* n) {
  Node* p = n->parent;
  if (!p) return;
  if (n->prev) n->prev->next = n->next; else p->first = n->next;
  if (n->next) n->next->prev = n->prev; else p->last = n->prev;
  n->parent = n->prev = n->next = nullptr;
}

}  // namespace md
