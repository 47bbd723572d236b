#pragma once
// A connection's input bytes: a flat buffer that holds a whole request head, grows on
// demand up to a bound, and is given back while the connection is idle.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace http {

class InBuffer {
 public:
  const char* data() const { return data_.get() + begin_; }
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
    if (cap > limit) cap = limit;
    if (cap <= cap_) {
      if (begin_ > 0) {
        std::memmove(data_.get(), data(), pending);
        begin_ = 0;
        end_ = pending;
      }
      return end_ < cap_;
    }
    auto grown = std::make_unique_for_overwrite<char[]>(cap);
    if (pending) std::memcpy(grown.get(), data(), pending);
    data_ = std::move(grown);
    cap_ = cap;
    begin_ = 0;
    end_ = pending;
    return true;
  }

  char* space() { return data_.get() + end_; }
  size_t spaceSize() const { return cap_ - end_; }
  void commit(size_t n) { end_ += n; }

  // Frees the memory when nothing is pending.
  void releaseIfEmpty() {
    if (!empty()) return;
    data_.reset();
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

 private:
  std::unique_ptr<char[]> data_;
  size_t cap_ = 0, begin_ = 0, end_ = 0;
};

}  // namespace http
