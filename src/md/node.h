// The document's blocks as a compact log of events, written by the block
// pass and read by the renderer; texts are views into the input or into the
// text store, never copies per node.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "md/blocks.h"
#include "md/chars.h"
#include "md/limits.h"
#include "md/mapped.h"

namespace md {

enum class Kind : std::uint8_t {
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
};

enum ListFlags : std::uint8_t {
  ListOrdered = 1,
  ListDefinition = 2,
  ListTerm = 4,
  ListItemContainsBlock = 8,
  ListItemBeginningOfList = 16,
  ListItemEndOfList = 32,
  ListTight = 64,  // on a list's open event, once the list has ended
};

enum class Align : std::uint8_t { None, Left, Right, Center };

// Event tags: a kind in the low five bits, what the event does in the top three.
enum Tag : std::uint8_t {
  kOpen = 0x20,
  kClose = 0x40,
  kLeaf = 0x60,
  kNothing = 0x80,  // a place kept for an open event that did not happen
  kNextBlock = 0xA0,
  kEndOfLog = 0xC0,
  kHeading = 0xE0,  // a heading, its flags in the low five bits
};
inline constexpr std::uint8_t kTagMask = 0xE0;

// Heading flags (in a heading's tag).
enum HeadingFlags : std::uint8_t {
  HeadingLevelMask = 7,
  HeadingTitle = 8,
  HeadingExplicitId = 16,
};

// Cell flags.
enum CellFlags : std::uint8_t {
  CellAlignMask = 3,
  CellHeader = 4,
};

// Letters, digits and blanks only: nothing that a construct, escaping or
// smart punctuation would touch.
inline bool isPlainText(std::string_view t) {
  for (char c : t) {
    if (!isAlnum(c) && c != ' ') return false;
  }
  return true;
}

// A heading's automatic id and text that the body and the contents list
// write in one piece, as they stand.
inline bool isPlainHeadingText(std::string_view id, std::string_view text) {
  return id.size() + text.size() <= kPlainHeadingMax && isPlainText(text);
}

// Bytes that one conversion took beyond its input and output, counted where
// they are allocated: the log, the text store and the tables.
struct WorkBytes {
  std::size_t total = 0;
};

// The event log. Each event fits in kMaxEvent bytes; a block that cannot
// hold the next one ends with kNextBlock.
class Log {
 public:
  static constexpr std::size_t kMaxEvent = 72;
  static constexpr std::size_t kLink = 1 + sizeof(std::uint8_t*);
  // count: the bytes the log fills (its blocks' unused ends are never
  // touched).
  explicit Log(WorkBytes& count) : count_(count) {}

  // Room for the next event, and for extra bytes of it beyond the usual.
  std::uint8_t* reserve(std::size_t extra = 0) {
    if (static_cast<std::size_t>(end_ - p_) < kMaxEvent + extra) more(kMaxEvent + extra);
    return p_;
  }
  void byte(std::uint8_t b) { *p_++ = b; }
  // Returns where s now stands in the log (until its block is given back).
  std::string_view bytes(std::string_view s) {
    if (s.empty()) return {};
    char* at = reinterpret_cast<char*>(p_);
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
    return std::string_view(at, s.size());
  }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      *p_++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p_++ = static_cast<std::uint8_t>(v);
  }
  // A heading's suffix as the page shows it: its digits after their count
  // (none for 0). One more than the last suffix given (a run of one
  // heading) is the mark kNextSuffix alone, which readers count up.
  static constexpr std::uint8_t kNextSuffix = 0xFF;
  void suffix(std::uint64_t k) {
    if (k == 0) {
      *p_++ = 0;
      return;
    }
    bool next = k == lastSuffix_ + 1 && lastSuffix_ != 0;
    lastSuffix_ = k;
    if (next) {
      *p_++ = kNextSuffix;
      return;
    }
    std::size_t n = decimalDigits(k, reinterpret_cast<char*>(p_ + 1));
    *p_ = static_cast<std::uint8_t>(n);
    p_ += n + 1;
  }
  // Room for a suffix that is known only later, written with writeSuffix.
  static constexpr std::size_t kSuffixSlot = 21;
  std::uint8_t* suffixSlot() {
    std::uint8_t* at = p_;
    *at = 0;
    p_ += kSuffixSlot;
    return at;
  }
  // Returns the bytes written.
  static std::size_t writeSuffix(std::uint8_t* at, std::uint64_t k) {
    if (k == 0) {
      *at = 0;
      return 1;
    }
    std::size_t n = decimalDigits(k, reinterpret_cast<char*>(at + 1));
    *at = static_cast<std::uint8_t>(n);
    return n + 1;
  }
  void span(std::string_view s) {
    std::int64_t delta = reinterpret_cast<std::intptr_t>(s.data()) - last_;
    varint((static_cast<std::uint64_t>(delta) << 1) ^ static_cast<std::uint64_t>(delta >> 63));
    varint(s.size());
    last_ = reinterpret_cast<std::intptr_t>(s.data()) + static_cast<std::intptr_t>(s.size());
  }
  void end() {
    reserve();
    *p_ = kEndOfLog;
    count_.total += static_cast<std::size_t>(p_ - start_) + 1;
  }
  const std::uint8_t* begin() const { return first_; }
  // Gives back the oldest block, which its reader has left.
  void releaseOldest() { blocks_.releaseOldest(); }

 private:
  // A mapped block's pages are made ready this much at a time ahead of the
  // events: one call instead of a fault per page.
  static constexpr std::size_t kReadyStep = 256 << 10;

  // Room for need bytes: the current block's next step, or a new block.
  void more(std::size_t need) {
    if (static_cast<std::size_t>(blockEnd_ - p_) >= need) {
      readyTo(std::max(p_ + need, end_ + kReadyStep));
      return;
    }
    std::size_t got = 0;
    std::uint8_t* block = blocks_.take(need + kLink, got);
    if (p_) {
      *p_ = kNextBlock;
      std::memcpy(p_ + 1, &block, sizeof block);
      count_.total += static_cast<std::size_t>(p_ - start_) + kLink;
    }
    p_ = block;
    start_ = block;
    blockEnd_ = block + got - kLink;  // room for the marker and the pointer
    end_ = got >= kMapFrom ? block : blockEnd_;
    if (got >= kMapFrom) readyTo(block + std::max(need, kReadyStep));
    if (!first_) first_ = block;
  }
  void readyTo(std::uint8_t* to) {
    to = std::min(to, blockEnd_);
    populate(end_, static_cast<std::size_t>(to + kLink - end_));
    end_ = to;
  }

  Blocks blocks_;
  WorkBytes& count_;
  std::uint8_t* p_ = nullptr;
  std::uint8_t* start_ = nullptr;
  std::uint8_t* end_ = nullptr;       // events may be written up to here
  std::uint8_t* blockEnd_ = nullptr;  // the block's room for events
  std::uint8_t* first_ = nullptr;
  std::intptr_t last_ = 0;
  std::uint64_t lastSuffix_ = 0;
};

// Reads the log in the order it was written; a reader given the log
// itself gives back each block as it leaves it (the log is read once more
// by no one).
class LogReader {
 public:
  explicit LogReader(const std::uint8_t* p) : p_(p) {}
  explicit LogReader(Log& consumed) : p_(consumed.begin()), consumed_(&consumed) {}
  // The next tag, passing over block ends; the reader stays on it.
  std::uint8_t peek() {
    while (*p_ == kNextBlock) {
      p_ = nextBlock();
      if (consumed_) consumed_->releaseOldest();
    }
    return *p_;
  }
  std::uint8_t tag() {
    std::uint8_t t = peek();
    ++p_;
    return t;
  }
  std::uint8_t byte() { return *p_++; }
  std::string_view bytes(std::size_t n) {
    const char* at = reinterpret_cast<const char*>(p_);
    p_ += n;
    return std::string_view(at, n);
  }
  const std::uint8_t* pos() const { return p_; }
  // An explicit id's suffix, from its slot.
  std::string_view suffix() {
    std::size_t n = *p_++;
    return bytes(n);
  }
  // An automatic id's suffix (see Log::suffix), valid until the next one.
  std::string_view autoSuffix() {
    std::size_t n = *p_++;
    if (n == Log::kNextSuffix) {
      std::size_t d = digitCount_;
      while (d > 0 && digits_[d - 1] == '9') digits_[--d] = '0';
      if (d > 0) {
        ++digits_[d - 1];
      } else {
        std::memmove(digits_ + 1, digits_, digitCount_++);
        digits_[0] = '1';
      }
      return std::string_view(digits_, digitCount_);
    }
    if (n == 0) return {};
    std::memcpy(digits_, p_, n);
    digitCount_ = n;
    p_ += n;
    return std::string_view(digits_, n);
  }
  void skip(std::size_t n) { p_ += n; }
  std::uint64_t varint() {
    std::uint64_t v = 0;
    int shift = 0;
    for (;;) {
      std::uint8_t b = *p_++;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
      shift += 7;
    }
  }
  std::string_view span() {
    std::uint64_t z = varint();
    std::int64_t delta = static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
    std::size_t len = varint();
    const char* at = reinterpret_cast<const char*>(last_ + delta);
    last_ += delta + static_cast<std::intptr_t>(len);
    return std::string_view(at, len);
  }

 private:
  // A block's successor is found through the pointer stored after its end
  // marker.
  const std::uint8_t* nextBlock() {
    const std::uint8_t* next;
    std::memcpy(&next, p_ + 1, sizeof next);
    return next;
  }
  const std::uint8_t* p_;
  Log* consumed_ = nullptr;
  std::intptr_t last_ = 0;
  char digits_[20];  // the last automatic suffix
  std::size_t digitCount_ = 0;
};

// One event of the log, decoded.
struct Event {
  std::uint8_t op = 0;  // kOpen, kClose, kLeaf, kNothing, kEndOfLog
  Kind kind = Kind::Document;
  std::uint8_t flags = 0;
  std::string_view text;
  std::string_view id;      // a heading's id (without suffix), or a code block's language
  std::string_view suffix;  // the digits that make a heading's id unique, if any
  const std::uint8_t* slot = nullptr;  // where an explicit id's suffix is kept
  int colspan = 0;
};

// Decodes the next event, which the reader stands on.
inline Event readEvent(LogReader& r) {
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
    case Kind::Heading: {
      // The text is kept at hand: read back from the event just written, it
      // would stall the processor.
      std::string_view text = r.span();
      e.text = text;
      if (e.flags & HeadingTitle) break;
      if (e.flags & HeadingExplicitId) {
        e.id = r.span();
        e.slot = r.pos();
        e.suffix = r.suffix();
        r.skip(Log::kSuffixSlot - 1 - e.suffix.size());
      } else {
        std::size_t n = r.varint();
        e.id = n ? r.bytes(n) : text;
        e.suffix = r.autoSuffix();
      }
      break;
    }
    default:
      e.text = r.span();
      break;
  }
  return e;
}


// Writable text for what the block pass rewrites (quote and list item
// contents without their markers, indented code without its indentation):
// a block's new text is written over its own bytes, which it no longer
// needs. When the input is the caller's, a copy of the rest of it is made
// the first time, and such texts are written there at the same offsets; the
// store never outgrows the input.
class TextStore {
 public:
  explicit TextStore(WorkBytes& count) : count_(count) {}
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // writable: the input is the conversion's own copy.
  void setInput(std::string_view input, bool writable) {
    base_ = input.data();
    end_ = input.data() + input.size();
    writable_ = writable;
  }
  // Where the text at source (up to the end of the input) may be rewritten.
  char* room(const char* source) {
    if (writable_ || (source >= shadowFrom_ && source < shadowEnd_)) return const_cast<char*>(source);
    if (source >= base_ && source < end_) {
      if (!shadowFrom_ || source < inputFrom_) {
        std::size_t n = static_cast<std::size_t>(end_ - source);
        char* copy = takeShadow(n + 1);
        count_.total += n + 1;
        std::memcpy(copy, source, n);
        inputFrom_ = source;
        shadowFrom_ = copy;
        shadowEnd_ = shadowFrom_ + n + 1;
      }
      return const_cast<char*>(shadowFrom_) + (source - inputFrom_);
    }
    // Not reached: every text is in the input or in its copy.
    return const_cast<char*>(source);
  }

 private:
  WorkBytes& count_;
  const char* base_ = nullptr;
  const char* end_ = nullptr;
  bool writable_ = false;
  // A copy of a small or middling input comes from the allocator, which
  // has its pages at hand from the last conversion: a mapping would cost
  // a fault per page each time. A large one is mapped and given back whole.
  char* takeShadow(std::size_t n) {
    if (n < kMapShadowFrom) {
      small_.reset(new char[n]);
      shadow_ = MappedBytes();
      return small_.get();
    }
    small_.reset();
    shadow_ = MappedBytes(n);
    shadow_.makeReady();
    return shadow_.get();
  }
  std::unique_ptr<char[]> small_;
  MappedBytes shadow_;
  const char* inputFrom_ = nullptr;
  const char* shadowFrom_ = nullptr;
  const char* shadowEnd_ = nullptr;
};

}  // namespace md
