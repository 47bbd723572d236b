// Memory for one conversion in blocks that grow geometrically; large ones
// are mapped on their own, so that each is given back to the system whole
// once it is let go, whatever the allocator does with small ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "md/limits.h"

namespace md {

class Blocks {
 public:
  Blocks() = default;
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  Blocks(Blocks&& other) noexcept;
  Blocks& operator=(Blocks&& other) noexcept;
  ~Blocks() { releaseAll(); }

  // A block of at least min bytes; got: its size.
  std::uint8_t* take(std::size_t min, std::size_t& got);
  // Gives back the oldest block still held.
  void releaseOldest();

 private:
  struct Block {
    std::uint8_t* at;
    std::size_t size;
  };
  static void release(const Block& b);
  void releaseAll();

  std::size_t next_ = kFirstBlock;
  std::vector<Block> blocks_;
  std::size_t released_ = 0;
};

}  // namespace md
