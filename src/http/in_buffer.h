#pragma once
// A connection's input bytes: a flat buffer that holds a whole request head, grows on
// demand up to a bound, and is given back while the connection is idle.
#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

namespace http {

class InBuffer {
 public:
  InBuffer() = default;
  InBuffer(const InBuffer&) = delete;
  InBuffer& operator=(const InBuffer&) = delete;
  ~InBuffer() { release(); }

  const char* data() const { return data_ + begin_; }
  size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  std::string_view view() const { return {data(), size()}; }

  void consume(size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }

  // Room to append at least want bytes (moving the pending ones to the front, or growing
  // up to limit); false when the pending bytes already fill limit.
  bool reserve(size_t want, size_t limit) {
    if (cap_ - end_ >= want) return true;
    size_t pending = size();
    size_t cap = cap_ ? cap_ : kInitial;
    if (cap - pending < want && cap < kGrown) cap = kGrown;  // past the idle size, grow at once
    while (cap - pending < want && cap < limit) cap *= 2;
    if (cap > kLargest) cap = limit;  // a mapping of its own: only what arrives is resident
    if (cap > limit) cap = limit;
    if (cap <= cap_) {
      if (begin_ > 0) {
        std::memmove(data_, data(), pending);
        begin_ = 0;
        end_ = pending;
      }
      return end_ < cap_;
    }
    char* grown = allocate(cap);
    if (pending) std::memcpy(grown, data(), pending);
    release();
    data_ = grown;
    cap_ = cap;
    begin_ = 0;
    end_ = pending;
    return true;
  }

  char* space() { return data_ + end_; }
  size_t spaceSize() const { return cap_ - end_; }
  void commit(size_t n) { end_ += n; }

  // Frees the memory when nothing is pending.
  void releaseIfEmpty() {
    if (!empty()) return;
    release();
    cap_ = begin_ = end_ = 0;
  }

  // Gives back what a large head or body made it grow to, when nothing is pending.
  void shrinkIfEmpty() {
    if (empty() && cap_ > kInitial) releaseIfEmpty();
  }

  // What an idle connection holds: enough for the heads of simple clients. Larger heads
  // (a browser's) grow it to kGrown for the time they are served.
  static constexpr size_t kInitial = 192;
  static constexpr size_t kGrown = 4096;
  // Beyond this (heads with huge fields, long chunk headers) the buffer is a mapping of its
  // own, sized for the bound at once: it takes memory only as bytes arrive and gives all of
  // it back when freed, where growing in the allocator's arenas would leave them full of
  // freed steps after a burst of such heads.
  static constexpr size_t kLargest = 16 * 1024;

 private:
  static bool mapped(size_t cap) { return cap > kLargest; }

  static char* allocate(size_t cap) {
    if (!mapped(cap)) return new char[cap];
    void* p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(p);
  }

  void release() {
    if (!data_) return;
    if (mapped(cap_)) {
      ::munmap(data_, cap_);
    } else {
      delete[] data_;
    }
    data_ = nullptr;
  }

  char* data_ = nullptr;
  size_t cap_ = 0, begin_ = 0, end_ = 0;
};

}  // namespace http
