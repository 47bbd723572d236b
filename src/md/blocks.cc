/*
 * Hands out mapped blocks and unmaps them oldest first; released_ counts the entries at the front
 * of blocks_ already given back.
 */
#include "md/blocks.h"

#include <utility>

#include "md/mapped.h"

namespace md {

Blocks::Blocks(Blocks&& other) noexcept
    : next_(other.next_), blocks_(std::move(other.blocks_)), released_(other.released_) {
  other.blocks_.clear();
  // A stale count would make releaseOldest() skip blocks that other takes later, leaving them
  // mapped.
  other.released_ = 0;
}

Blocks& Blocks::operator=(Blocks&& other) noexcept {
  if (this != &other) {
    // Moving over blocks_ would drop the records without unmapping their memory.
    releaseAll();
    next_ = other.next_;
    blocks_ = std::move(other.blocks_);
    released_ = other.released_;
    other.blocks_.clear();
    other.released_ = 0;
  }
  return *this;
}

std::uint8_t* Blocks::take(std::size_t min, std::size_t& got) {
  std::size_t size = next_;
  if (next_ < kMaxBlock) next_ *= 2;
  // A larger min raises this block alone; next_ keeps its own doubling.
  if (size < min) size = min;
  auto* at = static_cast<std::uint8_t*>(mapBytes(size));
  blocks_.push_back({at, size});
  got = size;
  return at;
}

void Blocks::release(const Block& b) { unmapBytes(b.at, b.size); }

void Blocks::releaseOldest() {
  // The entry stays in blocks_, only the index moves on; with none left this does nothing.
  if (released_ < blocks_.size()) release(blocks_[released_++]);
}

void Blocks::releaseAll() {
  while (released_ < blocks_.size()) releaseOldest();
  blocks_.clear();
  released_ = 0;
}

}  // namespace md
