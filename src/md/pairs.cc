/*
 * Finds the mark that closes a given opening bracket or parenthesis without scanning on from it.
 * It rests on P, the count of opening marks less closing ones before a position: the closer of a
 * mark at p is the byte just before the first later position where P is back to its value at p.
 * build sums P up per block of 128 bytes and must run before closing is asked. closing then pairs
 * marks within one block, or hops over block summaries to the block that holds the answer. The
 * details of the last block asked about are kept, so queries close together cost little.
 */
#include "md/pairs.h"

#include <algorithm>
#include <bit>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace md {

// The two kinds of marks treat backslash runs differently. For brackets a backslash escapes the
// next byte even when escaped itself, so in \\[ the bracket does not count; for parentheses the
// second backslash is used up, so in \\( the parenthesis counts.
int PairIndex::delta(std::size_t i, bool& escaped) const {
  char c = text_[i];
  bool was = escaped;
  if (marks_ == Marks::Brackets) {
    escaped = c == '\\';
    if (was) return 0;
    return c == '[' ? 1 : c == ']' ? -1 : 0;
  }
  escaped = c == '\\' && !was;
  if (was) return 0;
  return c == '(' ? 1 : c == ')' ? -1 : 0;
}

namespace {

#ifdef __SSE2__
// Bit t set where the byte at p + t is c, for 64 bytes.
struct Masks64 {
  std::uint64_t open = 0, close = 0, backslash = 0;
};
inline Masks64 masks64(const char* p, char open, char close) {
  const __m128i o = _mm_set1_epi8(open), c = _mm_set1_epi8(close), b = _mm_set1_epi8('\\');
  Masks64 m;
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    int shift = 16 * i;
    m.open |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, o)))) << shift;
    m.close |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)))) << shift;
    m.backslash |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, b))))
                   << shift;
  }
  return m;
}
#endif

}  // namespace

// escaped carries over from block to block, so it must come in as the block before left it. The
// fast path may leave it untouched: it was false and no backslash occurs.
void PairIndex::marksOf(std::size_t k, bool& escaped, Marks128& m) const {
  std::size_t n = text_.size(), first = k * kBlock;
  m = Marks128{};
#ifdef __SSE2__
  // A whole block without a backslash (most of them): its marks all count.
  if (!escaped && first + kBlock <= n) {
    bool brackets = marks_ == Marks::Brackets;
    Masks64 lo = masks64(text_.data() + first, brackets ? '[' : '(', brackets ? ']' : ')');
    Masks64 hi = masks64(text_.data() + first + 64, brackets ? '[' : '(', brackets ? ']' : ')');
    if ((lo.backslash | hi.backslash) == 0) {
      m.open[0] = lo.open;
      m.open[1] = hi.open;
      m.close[0] = lo.close;
      m.close[1] = hi.close;
      return;
    }
  }
#endif
  std::size_t bytes = first < n ? std::min(kBlock, n - first) : 0;
  for (std::size_t t = 0; t < bytes; ++t) {
    int d = delta(first + t, escaped);
    if (d > 0) m.open[t / 64] |= std::uint64_t{1} << (t % 64);
    if (d < 0) m.close[t / 64] |= std::uint64_t{1} << (t % 64);
  }
}

void PairIndex::build(std::string_view text, Marks marks) {
  text_ = text;
  marks_ = marks;
  // Both caches are keyed by block number alone, so they would answer for the old text if not
  // reset.
  loaded_ = levelsOf_ = SIZE_MAX;
  // One position more than there are bytes, since P after the last byte counts too: 128 bytes make
  // two blocks, the second holding only position 128.
  std::size_t n = text.size(), blocks = n / kBlock + 1;
  start_.resize(blocks);
  least_.resize(blocks);
  nextLower_.resize(blocks);
  escaped_.resize(blocks);
  std::int32_t p = 0;
  bool escaped = false;
  for (std::size_t k = 0; k < blocks; ++k) {
    start_[k] = p;
    escaped_[k] = escaped;
    std::size_t size = std::min(kBlock, n + 1 - k * kBlock);
    Marks128 m;
    marksOf(k, escaped, m);
    std::int32_t least = p;
    if ((m.close[0] | m.close[1]) == 0) {
      // P only climbs within the block.
      p += std::popcount(m.open[0]) + std::popcount(m.open[1]);
    } else {
      for (std::size_t half = 0; half < 2; ++half) {
        for (std::uint64_t all = m.open[half] | m.close[half]; all != 0; all &= all - 1) {
          std::size_t t = half * 64 + static_cast<std::size_t>(std::countr_zero(all));
          p += (m.open[half] >> (t % 64)) & 1 ? 1 : -1;
          // A mark at t changes P from t + 1 on; for the block's last byte that position is the
          // next block's.
          if (t + 1 < size) least = std::min(least, p);
        }
      }
    }
    least_[k] = least;
  }
  // From the last block back, each finds the nearest later block with a strictly lower least by
  // following links already set; blocks stands for none.
  for (std::size_t k = blocks; k-- > 0;) {
    std::size_t next = k + 1;
    while (next < blocks && least_[next] >= least_[k]) next = static_cast<std::size_t>(nextLower_[next]);
    nextLower_[k] = static_cast<std::int32_t>(next);
  }
}

void PairIndex::load(std::size_t k) {
  if (loaded_ == k) return;
  loaded_ = k;
  bool escaped = escaped_[k];
  marksOf(k, escaped, loadedMarks_);
  // The marks of the block paired by a stack; an opening mark left on it
  // closes in a later block, if at all.
  std::array<std::uint8_t, kBlock> stack;
  std::size_t top = 0;
  std::int32_t p = start_[k];
  for (std::size_t half = 0; half < 2; ++half) {
    const std::uint64_t open = loadedMarks_.open[half];
    for (std::uint64_t all = open | loadedMarks_.close[half]; all != 0; all &= all - 1) {
      auto bit = static_cast<unsigned>(std::countr_zero(all));
      auto t = static_cast<std::uint8_t>(half * 64 + bit);
      if ((open >> bit) & 1) {
        closeAt_[t] = kNone;
        levelAt_[t] = p++;
        stack[top++] = t;
      } else {
        // A closer that finds the stack empty belongs to an earlier block or to nothing, but still
        // lowers P.
        --p;
        if (top > 0) closeAt_[stack[--top]] = t;
      }
    }
  }
}

// Needs least_[k] <= v. P falls by one per mark, so levels_[j] is the offset where it first
// reaches start - j: with start 5 and v 3, levels_[2].
std::size_t PairIndex::firstAtMost(std::size_t k, std::int32_t v) {
  std::int32_t start = start_[k];
  if (v >= start) return k * kBlock;
  if (levelsOf_ != k) {
    levelsOf_ = k;
    std::size_t size = std::min(kBlock, text_.size() + 1 - k * kBlock);
    bool escaped = escaped_[k];
    Marks128 m;
    marksOf(k, escaped, m);
    std::int32_t p = start, least = start;
    levels_[0] = 0;
    levelCount_ = 1;
    for (std::size_t half = 0; half < 2; ++half) {
      for (std::uint64_t all = m.open[half] | m.close[half]; all != 0; all &= all - 1) {
        std::size_t t = half * 64 + static_cast<std::size_t>(std::countr_zero(all));
        p += (m.open[half] >> (t % 64)) & 1 ? 1 : -1;
        if (t + 1 < size && p < least) {
          least = p;
          levels_[levelCount_++] = static_cast<std::uint8_t>(t + 1);
        }
      }
    }
  }
  return k * kBlock + levels_[static_cast<std::size_t>(start - v)];
}

std::int64_t PairIndex::closing(std::size_t p) {
  if (p >= text_.size()) return -1;
  std::size_t k = p / kBlock;
  load(k);
  std::size_t t = p - k * kBlock;
  // Only a mark that counts opens anything.
  if (!((loadedMarks_.open[t / 64] >> (t % 64)) & 1)) return -1;
  if (closeAt_[t] != kNone) return static_cast<std::int64_t>(k * kBlock + closeAt_[t]);
  std::int32_t v = levelAt_[t];
  std::size_t blocks = start_.size();
  // A block whose least is above v cannot hold the closer, nor can those its link skips. With "("
  // at 0 and its ")" at 255, block 1 has least 1, block 2 starts at 0, and 256 - 1 is the answer.
  for (std::size_t next = k + 1; next < blocks; next = static_cast<std::size_t>(nextLower_[next])) {
    if (least_[next] <= v) return static_cast<std::int64_t>(firstAtMost(next, v)) - 1;
  }
  return -1;
}

std::size_t PairIndex::bytes() const {
  return (start_.capacity() + least_.capacity() + nextLower_.capacity()) * sizeof(std::int32_t) +
         escaped_.capacity();
}

}  // namespace md
