// The document's blocks as a compact log of events, written by the block
// pass and read by the renderer; texts are views into the input or into the
// text store, never copies per node.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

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

// Bytes that one conversion took beyond its input and output, counted where
// they are allocated: the log, the text store and the tables.
struct WorkBytes {
  std::size_t total = 0;
};

// Memory for one conversion in blocks that grow geometrically up to a size
// the allocator maps on its own, so that each is given back whole.
class Blocks {
 public:
  // A block of at least min bytes.
  std::uint8_t* take(std::size_t min, std::size_t& got) {
    std::size_t size = next_;
    if (next_ < kMaxBlock) next_ *= 2;
    if (size < min) size = min;
    blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(size));
    got = size;
    return blocks_.back().get();
  }

 private:
  static constexpr std::size_t kMaxBlock = 4 << 20;
  std::size_t next_ = 4096;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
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

  std::uint8_t* reserve() {
    if (static_cast<std::size_t>(end_ - p_) < kMaxEvent) {
      std::size_t got = 0;
      std::uint8_t* block = blocks_.take(kMaxEvent + kLink, got);
      if (p_) {
        *p_ = kNextBlock;
        std::memcpy(p_ + 1, &block, sizeof block);
        count_.total += static_cast<std::size_t>(p_ - start_) + kLink;
      }
      p_ = block;
      start_ = block;
      end_ = block + got - kLink;  // room for the marker and the pointer
      if (!first_) first_ = block;
    }
    return p_;
  }
  void byte(std::uint8_t b) { *p_++ = b; }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      *p_++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p_++ = static_cast<std::uint8_t>(v);
  }
  // Five bytes that hold a number below 2^35, rewritten once it is known.
  std::uint8_t* fixedSlot() {
    std::uint8_t* at = p_;
    writeFixed(at, 0);
    p_ += 5;
    return at;
  }
  static void writeFixed(std::uint8_t* at, std::uint64_t v) {
    for (int k = 0; k < 4; ++k) {
      at[k] = static_cast<std::uint8_t>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    at[4] = static_cast<std::uint8_t>(v & 0x7f);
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

 private:
  Blocks blocks_;
  WorkBytes& count_;
  std::uint8_t* p_ = nullptr;
  std::uint8_t* start_ = nullptr;
  std::uint8_t* end_ = nullptr;
  std::uint8_t* first_ = nullptr;
  std::intptr_t last_ = 0;
};

// Reads the log in the order it was written.
class LogReader {
 public:
  explicit LogReader(const std::uint8_t* p) : p_(p) {}
  // The next tag, passing over block ends; the reader stays on it.
  std::uint8_t peek() {
    while (*p_ == kNextBlock) p_ = nextBlock();
    return *p_;
  }
  std::uint8_t tag() {
    std::uint8_t t = peek();
    ++p_;
    return t;
  }
  std::uint8_t byte() { return *p_++; }
  const std::uint8_t* pos() const { return p_; }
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
  std::intptr_t last_ = 0;
};

// One event of the log, decoded.
struct Event {
  std::uint8_t op = 0;  // kOpen, kClose, kLeaf, kNothing, kEndOfLog
  Kind kind = Kind::Document;
  std::uint8_t flags = 0;
  std::string_view text;
  std::string_view id;      // an explicit heading id, or a code block's language
  std::uint32_t idEntry = 0;  // an automatic id's place in the id table
  std::uint64_t suffix = 0;
  const std::uint8_t* slot = nullptr;  // where an explicit id's suffix is kept
  int colspan = 0;
};

// Decodes the next event, which the reader stands on.
Event readEvent(LogReader& r);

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
      if (!shadow_ || source < inputFrom_) {
        std::size_t n = static_cast<std::size_t>(end_ - source);
        shadow_ = std::make_unique_for_overwrite<char[]>(n + 1);
        count_.total += n + 1;
        std::memcpy(shadow_.get(), source, n);
        inputFrom_ = source;
        shadowFrom_ = shadow_.get();
        shadowEnd_ = shadowFrom_ + n + 1;
      }
      return shadow_.get() + (source - inputFrom_);
    }
    // Not reached: every text is in the input or in its copy.
    return const_cast<char*>(source);
  }

 private:
  WorkBytes& count_;
  const char* base_ = nullptr;
  const char* end_ = nullptr;
  bool writable_ = false;
  std::unique_ptr<char[]> shadow_;
  const char* inputFrom_ = nullptr;
  const char* shadowFrom_ = nullptr;
  const char* shadowEnd_ = nullptr;
};

}  // namespace md
