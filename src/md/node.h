// The document tree shared by the parser and the renderer.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// What only some nodes carry: links and images, headings, code blocks.
struct NodeExtra {
  std::string_view destination;  // links and images
  std::string_view title;
  std::string_view id;    // headings
  std::string_view info;  // code blocks: the language word
  bool hasTitle = false;
};

struct Node {
  Kind kind = Kind::Document;

  // Headings.
  std::uint8_t level = 0;
  bool isTitleBlock = false;
  bool autoId = false;

  // Lists.
  std::uint8_t listFlags = 0;
  bool tight = false;

  // Table cells.
  Align align = Align::None;
  bool isHeader = false;
  int colspan = 0;
  mutable int tocIndex = -1;  // position in the table of contents, set by the renderer

  Node* parent = nullptr;
  Node* first = nullptr;
  Node* last = nullptr;
  Node* next = nullptr;

  // Block text still to be parsed inline (paragraphs, headings, cells), or the
  // literal of leaves (text, code, html, math).
  std::string_view literal;

  NodeExtra* x = nullptr;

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

// Hands out objects from blocks that grow geometrically and live as long as
// the pool: a document has many small nodes.
template <typename T>
class Pool {
 public:
  T* make() {
    if (used_ == size_) {
      size_ = blocks_.empty() ? 64 : std::min<std::size_t>(size_ * 2, 8192);
      blocks_.push_back(std::make_unique<T[]>(size_));
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

// Owns every node and every buffer the parser synthesises, so that nodes can
// refer to text by view for the life of one conversion.
class Arena {
 public:
  Node* make(Kind kind) {
    Node* n = nodes_.make();
    n->kind = kind;
    if (kind == Kind::Link || kind == Kind::Image || kind == Kind::Heading || kind == Kind::CodeBlock) {
      n->x = extras_.make();
    }
    return n;
  }

  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > textLeft_) {
      std::size_t size = std::max<std::size_t>(text.size(), kTextBlock);
      textBlocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      textNext_ = textBlocks_.back().get();
      textLeft_ = size;
    }
    char* at = textNext_;
    std::memcpy(at, text.data(), text.size());
    textNext_ += text.size();
    textLeft_ -= text.size();
    return std::string_view(at, text.size());
  }

 private:
  static constexpr std::size_t kTextBlock = 64 * 1024;
  Pool<Node> nodes_;
  Pool<NodeExtra> extras_;
  std::vector<std::unique_ptr<char[]>> textBlocks_;
  char* textNext_ = nullptr;
  std::size_t textLeft_ = 0;
};

inline void appendChild(Node* parent, Node* child) {
  child->parent = parent;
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
  Node* before = nullptr;
  for (Node* c = p->first; c && c != n; c = c->next) before = c;
  if (before) before->next = n->next; else p->first = n->next;
  if (p->last == n) p->last = before;
  n->parent = n->next = nullptr;
}

}  // namespace md
