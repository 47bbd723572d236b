// Where the mark that closes an opening bracket or parenthesis stands, for
// a text too long to scan from every mark: a few bytes per block of the
// text, whatever its marks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "md/mapped.h"

namespace md {

// An opening mark pairs with the first closing mark after it at which the
// marks since it balance. With P(j) the count of opening less closing marks
// before position j, the opening mark at p closes at j - 1 for the first
// j > p with P(j) <= P(p). The index keeps P's value at the start of each
// block and its least value within, and answers from them and from one
// block at a time read again.
class PairIndex {
 public:
  enum class Marks : std::uint8_t {
    Brackets,  // "[" and "]"; a mark right after a backslash does not count
    Parens,    // "(" and ")"; backslashes escape as in the text
  };

  // A text of fewer than 2^31 bytes.
  void build(std::string_view text, Marks marks);
  // The closing mark for the opening one at p; -1 when there is none.
  std::int64_t closing(std::size_t p);
  std::size_t bytes() const;

 private:
  static constexpr std::size_t kBlock = 128;
  // The marks' effect on P of the byte at i, whose predecessor's state is
  // escaped (for parentheses: a backslash not itself escaped stands before).
  int delta(std::size_t i, bool& escaped) const;
  // The marks of block k that count, as bits by position; escaped: the
  // state before the block, then after it.
  struct Marks128 {
    std::uint64_t open[2], close[2];
  };
  void marksOf(std::size_t k, bool& escaped, Marks128& m) const;
  // Reads block k again: its marks, and where each opening mark closes
  // within the block.
  void load(std::size_t k);
  // The first position j of block k with P(j) <= v (the block holds one).
  std::size_t firstAtMost(std::size_t k, std::int32_t v);

  std::string_view text_;
  Marks marks_ = Marks::Brackets;
  template <typename T>
  using Vector = std::vector<T, MappedAllocator<T>>;
  Vector<std::int32_t> start_;      // P at each block's first position
  Vector<std::int32_t> least_;      // the least P within each block
  Vector<std::int32_t> nextLower_;  // the next block with a lesser least
  Vector<std::uint8_t> escaped_;    // the escape state at each block's start
  // One block read again.
  static constexpr std::uint8_t kNone = 0xff;
  std::size_t loaded_ = SIZE_MAX;
  Marks128 loadedMarks_{};
  // Read only at opening marks: where each closes, and P before it.
  std::array<std::uint8_t, kBlock> closeAt_;
  std::array<std::int32_t, kBlock> levelAt_;
  // One block's first positions at each level below its start.
  std::size_t levelsOf_ = SIZE_MAX;
  std::array<std::uint8_t, kBlock + 1> levels_;
  std::size_t levelCount_ = 0;
};

}  // namespace md
