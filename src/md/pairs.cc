#include "md/pairs.h"

#include <algorithm>

namespace md {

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

void PairIndex::build(std::string_view text, Marks marks) {
  text_ = text;
  marks_ = marks;
  loaded_ = levelsOf_ = SIZE_MAX;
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
    std::int32_t least = p;
    std::size_t first = k * kBlock, last = std::min(first + kBlock, n + 1);
    for (std::size_t j = first; j < last; ++j) {
      least = std::min(least, p);
      if (j < n) p += delta(j, escaped);
    }
    least_[k] = least;
  }
  for (std::size_t k = blocks; k-- > 0;) {
    std::size_t next = k + 1;
    while (next < blocks && least_[next] >= least_[k]) next = static_cast<std::size_t>(nextLower_[next]);
    nextLower_[k] = static_cast<std::int32_t>(next);
  }
}

void PairIndex::load(std::size_t k) {
  if (loaded_ == k) return;
  loaded_ = k;
  std::size_t n = text_.size(), first = k * kBlock;
  std::size_t size = std::min(kBlock, n + 1 - first);
  std::int32_t p = start_[k];
  bool escaped = escaped_[k];
  for (std::size_t t = 0; t < size; ++t) {
    p_[t] = p;
    if (first + t < n) p += delta(first + t, escaped);
  }
  std::array<std::uint8_t, kBlock> stack;
  std::size_t top = 0;
  for (std::size_t t = size; t-- > 0;) {
    while (top > 0 && p_[stack[top - 1]] > p_[t]) --top;
    nextAtMost_[t] = top > 0 ? stack[top - 1] : kNone;
    stack[top++] = static_cast<std::uint8_t>(t);
  }
}

std::size_t PairIndex::firstAtMost(std::size_t k, std::int32_t v) {
  std::int32_t start = start_[k];
  if (v >= start) return k * kBlock;
  if (levelsOf_ != k) {
    levelsOf_ = k;
    std::size_t n = text_.size(), first = k * kBlock;
    std::size_t size = std::min(kBlock, n + 1 - first);
    std::int32_t p = start, least = start;
    bool escaped = escaped_[k];
    levels_[0] = 0;
    levelCount_ = 1;
    for (std::size_t t = 1; t < size; ++t) {
      p += delta(first + t - 1, escaped);
      if (p < least) {
        least = p;
        levels_[levelCount_++] = static_cast<std::uint8_t>(t);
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
  // An escaped mark opens nothing.
  std::int32_t after = t + 1 < kBlock ? p_[t + 1] : start_[k + 1];
  if (after != p_[t] + 1) return -1;
  if (nextAtMost_[t] != kNone) return static_cast<std::int64_t>(k * kBlock + nextAtMost_[t]) - 1;
  std::int32_t v = p_[t];
  std::size_t blocks = start_.size();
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
