#include "md/blocks.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace md {
namespace {

// Blocks this large are mapped; smaller ones come from the allocator.
constexpr std::size_t kMapFrom = 64 << 10;

}  // namespace

Blocks::Blocks(Blocks&& other) noexcept
    : next_(other.next_), blocks_(std::move(other.blocks_)), released_(other.released_) {
  other.blocks_.clear();
  other.released_ = 0;
}

Blocks& Blocks::operator=(Blocks&& other) noexcept {
  if (this != &other) {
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
  if (size < min) size = min;
  std::uint8_t* at;
  if (size >= kMapFrom) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    at = static_cast<std::uint8_t*>(p);
  } else {
    at = new std::uint8_t[size];
  }
  blocks_.push_back({at, size});
  got = size;
  return at;
}

void Blocks::release(const Block& b) {
  if (b.size >= kMapFrom) {
    munmap(b.at, b.size);
  } else {
    delete[] b.at;
  }
}

void Blocks::releaseOldest() {
  if (released_ < blocks_.size()) release(blocks_[released_++]);
}

void Blocks::releaseAll() {
  while (released_ < blocks_.size()) releaseOldest();
  blocks_.clear();
  released_ = 0;
}

}  // namespace md
