// Large work memory mapped on its own and given back to the system whole
// when it is let go: the allocator may keep a freed large block resident
// for later use, and one conversion's tables would then weigh on the next
// one's pages.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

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

// Makes the pages of [p, p + n) ready for writing in one call where the
// system allows, instead of a fault per page (cheaper by half).
inline void populate(void* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kPage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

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
  // For a buffer about to be filled whole: its pages made ready in one call.
  void makeReady() {
    if (p_ && n_ >= kMapFrom) populate(p_, n_);
  }

 private:
  void release() {
    if (p_) unmapBytes(p_, n_);
    p_ = nullptr;
  }
  char* p_ = nullptr;
  std::size_t n_ = 0;
};

// A growing array of plain items. Once it is mapped, it grows by remapping
// (the system moves its pages, nothing is copied or faulted in again) and
// its pages are made ready a step at a time ahead of the items written.
template <typename T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T>, "items are moved as bytes");

 public:
  MappedArray() = default;
  // n items, each zero (a fresh mapping is zero already: only made ready).
  explicit MappedArray(std::size_t n) {
    reallocate(n);
    if (bytes(n) >= kMapFrom) {
      populate(p_, bytes(n));
    } else {
      std::memset(static_cast<void*>(p_), 0, bytes(n));
    }
    size_ = ready_ = n;
  }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  MappedArray(MappedArray&& o) noexcept { take(o); }
  MappedArray& operator=(MappedArray&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~MappedArray() { release(); }

  void push_back(const T& item) {
    if (size_ == ready_) makeReady();
    p_[size_++] = item;
  }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& back() { return p_[size_ - 1]; }
  T* begin() { return p_; }
  T* end() { return p_ + size_; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  void swap(MappedArray& o) noexcept {
    MappedArray t(std::move(o));
    o = std::move(*this);
    *this = std::move(t);
  }

 private:
  static constexpr std::size_t kReadyStep = 256 << 10;  // bytes made ready at a time
  static std::size_t bytes(std::size_t n) { return n * sizeof(T); }

  // Room for the next item: capacity doubled when full, and the next step
  // of a mapped array's pages made ready.
  void makeReady() {
    if (size_ == capacity_) reallocate(capacity_ ? 2 * capacity_ : 16);
    std::size_t to = capacity_;
    if (bytes(capacity_) >= kMapFrom) {
      to = std::min(capacity_, size_ + std::max<std::size_t>(1, kReadyStep / sizeof(T)));
      populate(p_ + size_, bytes(to - size_));
    }
    ready_ = to;
  }

  void reallocate(std::size_t n) {
    std::size_t oldBytes = bytes(capacity_), newBytes = bytes(n);
    void* q = nullptr;
    if (oldBytes >= kMapFrom) {
      q = mremap(p_, oldBytes, newBytes, MREMAP_MAYMOVE);
      if (q == MAP_FAILED) throw std::bad_alloc();
    } else {
      q = mapBytes(newBytes);
      if (size_ > 0) std::memcpy(q, static_cast<const void*>(p_), bytes(size_));
      if (p_) unmapBytes(p_, oldBytes);
    }
    p_ = static_cast<T*>(q);
    capacity_ = n;
  }

  void take(MappedArray& o) {
    p_ = o.p_;
    size_ = o.size_;
    capacity_ = o.capacity_;
    ready_ = o.ready_;
    o.p_ = nullptr;
    o.size_ = o.capacity_ = o.ready_ = 0;
  }
  void release() {
    if (p_) unmapBytes(p_, bytes(capacity_));
    p_ = nullptr;
  }

  T* p_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
  std::size_t ready_ = 0;  // items that may be written without a step
};

}  // namespace md
