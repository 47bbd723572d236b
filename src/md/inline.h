// The inline pass: turns one block's text into HTML as the renderer reaches
// it, with emphasis, code spans, links, images, autolinks, inline HTML,
// entities, escapes, line breaks and math.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "md/limits.h"
#include "md/out.h"
#include "md/smartypants.h"
#include "md/tables.h"

namespace md {

struct InlineScan;

// The "[" marks that one scan for a link text's "]" passed within that
// text, each with the "]" that closes it: the texts inside ask for them
// next, and are then not scanned again once per level of nesting.
struct BracketPairs {
  static constexpr std::uint16_t kOpen = 0xffff;  // not closed within the scan
  const char* base = nullptr;  // the outer link text's "["; offsets count from it
  std::size_t count = 0;
  std::size_t hint = 0;  // where the next question is likely answered
  std::array<std::uint16_t, kShortLinkText> open, close;  // by open, rising

  // The closing "]" of the "[" at p of text, when the last scan met it and
  // it closes within text; -2 when it is not known.
  std::int64_t closing(std::string_view text, std::size_t p);
};

class InlineRenderer {
 public:
  // refBudget: bytes that uses of references may still copy into the page.
  InlineRenderer(const RefTable& refs, std::size_t& refBudget, SmartPunct& smart, Out& out)
      : refs_(refs), refBudget_(refBudget), smart_(smart), out_(out) {}

  // Renders the text of one paragraph, heading, cell or caption.
  void render(std::string_view text);
  // Ordinary text: escaped, with smart punctuation.
  void text(std::string_view t);
  SmartPunct& smart() { return smart_; }

  // A line feed before a block inside the text, as the block renderer
  // writes one: whenever anything stands before it.
  void cr() {
    if (wroteAny_ || out_.size() != bodyStart_) out_.put('\n');
  }
  std::size_t bodyStart_ = 0;
  bool wroteAny_ = false;
  // References found (whose use depends on what earlier uses spent).
  std::size_t referencesFound_ = 0;

 private:
  friend class InlineParse;
  // first: where the first construct may start (nothing before it can).
  void parse(std::string_view data, std::size_t first = 0);
  // The text between constructs: a short one that smart punctuation has
  // nothing to do in is only escaped.
  void textRun(std::string_view t);

  const RefTable& refs_;
  std::size_t& refBudget_;
  SmartPunct& smart_;
  Out& out_;
  int nesting_ = 0;
  bool insideLink_ = false;
  int rawAnchorDepth_ = 0;  // inside an <a> tag written as raw HTML
  InlineScan* outermost_ = nullptr;  // the scan of the block's whole text
  BracketPairs pairs_;               // of the block's whole text

 public:
  // The most that the look-up tables of one block's text took.
  std::size_t tablePeak_ = 0;

 private:
  std::size_t nestedTables_ = 0;
  std::string scratch_, id_;
};

}  // namespace md
