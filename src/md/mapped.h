// Large work memory mapped on its own and given back to the system whole
// when it is let go: the allocator may keep a freed large block resident
// for later use, and one conversion's tables would then weigh on the next
// one's pages.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>

#include "md/limits.h"

namespace md {

inline void* mapBytes(std::size_t n) {
  if (n < kMapFrom) return ::operator new(n);
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

inline void unmapBytes(void* p, std::size_t n) {
  if (n < kMapFrom) {
    ::operator delete(p);
  } else {
    munmap(p, n);
  }
}

// For the vectors that grow with the input.
template <typename T>
struct MappedAllocator {
  using value_type = T;
  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(mapBytes(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { unmapBytes(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const MappedAllocator<U>&) const {
    return true;
  }
};

// A buffer of bytes left as they come (not cleared).
class MappedBytes {
 public:
  MappedBytes() = default;
  explicit MappedBytes(std::size_t n) : p_(static_cast<char*>(mapBytes(n))), n_(n) {}
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  MappedBytes(MappedBytes&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr; }
  MappedBytes& operator=(MappedBytes&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      n_ = o.n_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~MappedBytes() { release(); }
  char* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void release() {
    if (p_) unmapBytes(p_, n_);
    p_ = nullptr;
  }
  char* p_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace md
