// The Markdown parser: a block pass over lines, then an inline pass over the
// text of each paragraph, heading and table cell.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "md/node.h"

namespace md {

// Blocks nest at most this deep counted from the document, and inline
// constructs at most this deep counted from the text of their block.
inline constexpr int kMaxNesting = 16;

struct Reference {
  std::string_view link;
  std::string_view title;
  bool hasTitle = false;
};

struct InlineScan;

class Parser {
 public:
  explicit Parser(Arena& arena);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses a whole document; heading ids are assigned and made unique.
  Node* parse(std::string_view input);

 private:
  friend struct InlineScan;
  friend class InlineParser;

  // Block pass (block.cc).
  void block(std::string_view data);
  void blockNoDepth(std::string_view data);
  Node* addBlock(Kind kind);
  std::size_t isEmpty(std::string_view data) const;
  bool isPrefixHeading(std::string_view data) const;
  std::size_t prefixHeading(std::string_view data);
  std::size_t titleBlock(std::string_view data);
  std::size_t include(std::string_view data) const;
  std::size_t html(std::string_view data, bool doRender);
  std::size_t htmlComment(std::string_view data, bool doRender);
  std::size_t htmlHr(std::string_view data, bool doRender);
  void addHtmlBlock(std::string_view text);
  std::size_t htmlFindEnd(std::string_view tag, std::string_view data) const;
  bool isHRule(std::string_view data) const;
  std::size_t codePrefix(std::string_view data) const;
  std::size_t code(std::string_view data);
  std::size_t fencedCodeBlock(std::string_view data, bool doRender);
  std::size_t quotePrefix(std::string_view data) const;
  std::size_t quote(std::string_view data);
  std::size_t uliPrefix(std::string_view data) const;
  std::size_t oliPrefix(std::string_view data) const;
  std::size_t dliPrefix(std::string_view data) const;
  std::size_t list(std::string_view data, std::uint8_t flags);
  std::size_t listItem(std::string_view data, std::uint8_t& flags);
  bool listTypeChanged(std::string_view data, std::uint8_t flags) const;
  std::size_t blockMath(std::string_view data);
  std::size_t paragraph(std::string_view data);
  void renderParagraph(std::string_view data);
  int isUnderlinedHeading(std::string_view data) const;
  std::size_t isReference(std::string_view data);
  std::size_t table(std::string_view data);
  std::size_t tableHeader(std::string_view data, bool doRender, std::vector<Align>& columns);
  void tableRow(std::string_view data, const std::vector<Align>& columns, bool header);
  bool tableFooter(std::string_view data);
  std::size_t caption(std::string_view data, std::string_view& text) const;
  Node* addHeading(int level, std::string_view content, std::string id);

  // Inline pass (inline.cc).
  void inlineParse(Node* parent, std::string_view data);
  void inlineAll(Node* n);

  // Ids (ids.cc).
  void assignHeadingIds();

  // Searches of the block pass that need not be repeated (block.cc).
  struct BlockMemo;

  Arena& a_;
  std::unique_ptr<BlockMemo> memo_;
  Node* doc_ = nullptr;
  Node* tip_ = nullptr;
  int nesting_ = 0;
  int inlineNesting_ = 0;
  bool insideLink_ = false;
  int rawAnchorDepth_ = 0;
  std::size_t padBudget_ = 0;  // empty cells that short table rows may still get
  // Bytes that uses of references may still copy into the page: a long
  // address used many times must not blow the output up.
  std::size_t refBudget_ = 0;
  bool spendOnReference(const Reference& r) {
    std::size_t cost = r.link.size() + r.title.size() + 16;
    if (cost > refBudget_) return false;
    refBudget_ -= cost;
    return true;
  }  // inside an <a> tag written as raw HTML
  std::unordered_map<std::string, Reference> refs_;
  std::vector<Node*> headings_;
};

}  // namespace md
