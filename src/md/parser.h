// The Markdown parser's block pass: splits the text into blocks and writes
// them to the event log; the inline pass runs later, as the renderer reaches
// each block's text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "md/limits.h"
#include "md/mapped.h"
#include "md/node.h"
#include "md/tables.h"

namespace md {

// Views of the lines that list items and quotes hold (block.cc): a stack
// whose room is taken a few times in all, so that a line is pushed with a
// store and no check of its own (the caller sees to the room).
class HeldViews {
 public:
  HeldViews() = default;
  HeldViews(const HeldViews&) = delete;
  HeldViews& operator=(const HeldViews&) = delete;
  ~HeldViews() {
    if (p_) MappedAllocator<std::string_view>().deallocate(p_, cap_);
  }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  std::string_view* data() { return p_; }
  const std::string_view* data() const { return p_; }
  std::string_view& operator[](std::size_t k) { return p_[k]; }
  const std::string_view& operator[](std::size_t k) const { return p_[k]; }
  const std::string_view& back() const { return p_[size_ - 1]; }
  // Only below the capacity.
  void push_back(std::string_view line) { p_[size_++] = line; }
  // Only down to a smaller size.
  void resize(std::size_t n) { size_ = n; }
  // n more lines, written in place below the capacity.
  void grow(std::size_t n) { size_ += n; }
  // Room for n lines, the ones held kept.
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    auto* q = MappedAllocator<std::string_view>().allocate(n);
    if (size_ > 0) std::memcpy(static_cast<void*>(q), p_, size_ * sizeof *p_);
    if (p_) MappedAllocator<std::string_view>().deallocate(p_, cap_);
    p_ = q;
    cap_ = n;
  }

 private:
  std::string_view* p_ = nullptr;
  std::size_t size_ = 0, cap_ = 0;
};

class Parser {
 public:
  Parser(WorkBytes& work, TextStore& text);
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses a whole document into the log; heading ids are made unique.
  void parse(std::string_view input);

  const Log& log() const { return log_; }
  Log& log() { return log_; }
  const RefTable& refs() const { return refs_; }
  // An upper bound of the body's size, contents list included.
  std::size_t outputBound() const { return bound_; }
  // What the body usually takes beyond its texts.
  std::size_t outputEstimate() const { return estimate_; }
  std::size_t headingCount() const { return headingCount_; }
  // Whether every heading of the contents list is a plain one (see
  // isPlainHeadingText), so that no entry depends on what stands before it.
  bool plainHeadings() const { return plainHeadings_; }
  std::size_t refBudget() const { return refBudget_; }
  // The most that the id table took (it is given back once the ids are made).
  std::size_t idBytes() const { return idBytes_; }


 private:
  struct Frame {
    Kind kind;
    std::uint8_t* flags;  // the open event's flag byte, when it has one
  };

  // Whether a construct that is found is only measured (to see whether it
  // interrupts a paragraph) or added to the log too.
  enum class Mode : bool { Measure, Add };

  // Block pass (block.cc).
  void block(std::string_view data);
  void blockNoDepth(std::string_view data);
  void closeTo(std::size_t depth);
  void closeFor(Kind kind);
  void closeForRare(Kind kind);
  std::size_t open(Kind kind);
  std::size_t openWithFlags(Kind kind, std::uint8_t flags);
  void leaf(Kind kind, std::string_view text);
  void cellLeaf(std::uint8_t flags, int colspan, std::string_view text);
  void codeLeaf(std::string_view text, std::string_view info);
  std::size_t blankLine(std::string_view data) const;
  bool isPrefixHeading(std::string_view data) const;
  std::size_t prefixHeading(std::string_view data);
  std::size_t plainPrefixHeading(std::string_view data, std::size_t level);
  std::size_t titleBlock(std::string_view data);
  std::size_t include(std::string_view data);
  std::size_t html(std::string_view data);
  std::size_t htmlComment(std::string_view data);
  std::size_t htmlHr(std::string_view data);
  void addHtmlBlock(std::string_view text);
  std::size_t htmlFindEnd(std::string_view tag, std::string_view data) const;
  bool isHRule(std::string_view data) const;
  std::size_t codePrefix(std::string_view data) const;
  std::size_t code(std::string_view data);
  std::size_t fencedCodeBlock(std::string_view data, Mode mode);
  std::size_t quotePrefix(std::string_view data) const;
  std::size_t quote(std::string_view data);
  template <typename Lines>
  void quoteFrom(Lines& lines);
  std::size_t uliPrefix(std::string_view data) const;
  std::size_t oliPrefix(std::string_view data) const;
  std::size_t dliPrefix(std::string_view data) const;
  std::size_t list(std::string_view data, std::uint8_t flags);
  template <typename Lines>
  void listFrom(Lines& lines, std::uint8_t flags);
  template <typename Lines>
  bool listItem(Lines& lines, std::uint8_t& flags);
  std::size_t itemMarker(std::string_view data, std::uint8_t& flags) const;
  bool isItemMarker(std::string_view chunk) const;
  class HeldText;
  void addItem(HeldText& text, std::size_t sublist, std::uint8_t flags);
  void blockHeld(std::size_t from, std::size_t to);
  std::string_view heldLine(std::size_t k) const;
  std::string_view heldText(std::size_t from, std::size_t to);
  std::size_t textRun(std::size_t from, std::size_t to) const;
  bool listTypeChanged(std::string_view data, std::uint8_t flags) const;
  std::size_t blockMath(std::string_view data);
  // firstEol: where the first line ends, when it is known to start no
  // table.
  std::size_t paragraph(std::string_view data, std::size_t firstEol = std::string_view::npos);
  bool lineStartsTable(std::string_view data, std::size_t i, std::size_t& eol);
  void addParagraph(std::string_view data);
  int underlineLevel(std::string_view data) const;
  std::size_t referenceDefinition(std::string_view data);
  std::size_t table(std::string_view data);
  std::size_t tableHeader(std::string_view data, Mode mode, std::vector<Align>& columns);
  void tableRow(std::string_view data, const std::vector<Align>& columns, bool header);
  bool isFooterDelimiter(std::string_view data) const;
  std::size_t caption(std::string_view data, std::string_view& text) const;
  void addHeading(int level, std::string_view content, std::string_view explicitId, bool title);
  void addAutoHeading(std::uint8_t flags, std::string_view content, std::string_view name, std::string_view id,
                      bool plain);

  // Ids (ids.cc): automatic ones as their headings come, explicit ones once
  // the whole document is read.
  void resolveExplicitIds();

  // Searches of the block pass that need not be repeated (block.cc).
  struct BlockMemo;
  struct MemoDeleter {
    void operator()(BlockMemo* m) const;
  };

  WorkBytes& work_;
  TextStore& text_;
  Log log_;
  std::unique_ptr<BlockMemo, MemoDeleter> memo_;
  std::vector<Frame> stack_;
  // The lines that the list items being read hold, outermost item's first.
  HeldViews lines_;
  std::size_t heldCap_ = 0;
  int nesting_ = 0;
  std::size_t padBudget_ = 0;  // empty cells that short table rows may still get
  // Bytes that uses of references may still copy into the page: a long
  // address used many times must not blow the output up.
  std::size_t refBudget_ = 0;
  std::size_t bound_ = 0;
  std::size_t estimate_ = 0;
  std::size_t headingCount_ = 0;
  bool plainHeadings_ = true;
  // The explicit ids in document order, with where their suffixes go.
  struct ExplicitId {
    std::string_view id;
    std::uint8_t* slot;
  };
  std::vector<ExplicitId, MappedAllocator<ExplicitId>> explicitIds_;
  std::size_t tableDepth_ = 0;
  std::uint8_t* figureSlot_ = nullptr;
  RefTable refs_;
  IdTable ids_;
  std::size_t idBytes_ = 0;
  std::string scratch_;
  std::string idRoom_;  // where automatic ids are made
};

}  // namespace md
