// Where the renderer writes: pieces are gathered in a small buffer and go
// into the page's string in large appends.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "md/render.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace md {

// Copies n bytes; short runs (most of them) without a call.
inline void copyShort(char* to, const char* from, std::size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n > 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}

class Out {
 public:
  explicit Out(std::string& s) : s_(s) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { flush(); }

  void put(char c) {
    if (p_ == end_) flush();
    *p_++ = c;
  }
  void put(std::string_view v) {
    std::size_t n = v.size();
    // Short pieces (most of them) are copied without a call.
    if (n <= 32 && end_ - p_ >= 32) {
      copyShort(p_, v.data(), n);
      p_ += n;
      return;
    }
    putLong(v);
  }
  // Room for at least n bytes (n at most kRoom), written through the
  // pointer and taken with advance.
  static constexpr std::size_t kRoom = 4096;
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) flush();
    return p_;
  }
  void advance(char* to) { p_ = to; }
  // Bytes written so far.
  std::size_t size() const { return before_ + static_cast<std::size_t>(p_ - buf_); }
  void flush() {
    std::size_t n = static_cast<std::size_t>(p_ - buf_);
    before_ += n;
    p_ = buf_;
    if (sink_) {
      if (n > 0) sink_->write(std::string_view(buf_, n));
      return;
    }
    if (s_.size() + n > s_.capacity()) grow(s_.size() + n);
    if (s_.size() + n > ready_) prepare(s_.size() + n);
    s_.append(buf_, n);
  }
  // From here on what is written goes to sink as it is flushed, the page
  // first; the page keeps its bytes for flushed() unless they are dropped.
  void streamTo(PageSink& sink) {
    flush();
    sink.write(s_);
    sink_ = &sink;
  }
  // Gives the page's memory back once no byte of it will be read again.
  void dropPage() { std::string().swap(s_); }
  // Once the page outgrows what was reserved, it is moved once to room for
  // this many bytes (the page's upper bound), not doubled step by step.
  void growLimit(std::size_t bytes) { limit_ = bytes; }
  // Where the byte at pos stands in the page, once it has been flushed there
  // (valid until the next write).
  const char* flushed(std::size_t pos) const { return s_.data() + pos; }
  // The bytes written at pos (len of them), wherever they stand now.
  const char* at(std::size_t pos, std::size_t len) {
    if (pos < s_.size() && pos + len > s_.size()) flush();
    if (pos >= s_.size()) return buf_ + (pos - s_.size());
    return s_.data() + pos;
  }

 private:
  static constexpr std::size_t kSize = 16384;
  __attribute__((noinline)) void putLong(std::string_view v) {
    if (v.empty()) return;  // an empty text may have no address at all
    if (v.size() > static_cast<std::size_t>(end_ - p_)) {
      flush();
      if (v.size() > kSize / 2 && sink_) {
        before_ += v.size();
        sink_->write(v);
        return;
      }
      if (v.size() > kSize / 2) {
        before_ += v.size();
        if (s_.size() + v.size() > s_.capacity()) grow(s_.size() + v.size());
        if (s_.size() + v.size() > ready_) prepare(s_.size() + v.size());
        s_.append(v);
        return;
      }
    }
    std::memcpy(p_, v.data(), v.size());
    p_ += v.size();
  }
  void grow(std::size_t need) {
    s_.reserve(std::max(need, std::max(limit_, 2 * s_.capacity())));
    ready_ = 0;
  }
  // Makes the page's room ready for need bytes and a step beyond.
  void prepare(std::size_t need);

  std::string& s_;
  PageSink* sink_ = nullptr;
  std::size_t before_ = s_.size();  // bytes written ahead of the buffer
  std::size_t limit_ = 0;
  std::size_t ready_ = 0;  // the page's room is ready up to here
  char buf_[kSize];
  char* p_ = buf_;
  char* end_ = buf_ + kSize;
};

// What &, <, > and " become; 0: the byte stands for itself.
constexpr std::array<std::uint8_t, 256> makeEscapeTable() {
  std::array<std::uint8_t, 256> t{};
  t['&'] = 1;
  t['<'] = 2;
  t['>'] = 3;
  t['"'] = 4;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kEscape = makeEscapeTable();
inline constexpr std::string_view kEscaped[] = {"", "&amp;", "&lt;", "&gt;", "&quot;"};

// Offset of the first byte in [p, end) that the table marks, looked for
// sixteen bytes at a time where the processor allows; end - p if none.
inline std::size_t findEscape(const char* p, const char* end) {
  const char* start = p;
#ifdef __SSE2__
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                quot = _mm_set1_epi8('"');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, quot)));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  while (p < end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
  return static_cast<std::size_t>(p - start);
}

// HTML-escapes &, <, > and ".
inline void escapeHtml(Out& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    std::size_t n = findEscape(p, end);
    out.put(std::string_view(p, n));
    p += n;
    if (p == end) return;
    out.put(kEscaped[kEscape[static_cast<unsigned char>(*p)]]);
    ++p;
  }
}

// Entity references in an address are resolved before the address is
// escaped again, so that "&amp;" in the source stays one ampersand.
void escapeLink(Out& out, std::string_view s);

}  // namespace md
