// Where the renderer writes: pieces are gathered in a small buffer and go
// into the page's string in large appends.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace md {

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
    if (v.size() > static_cast<std::size_t>(end_ - p_)) {
      flush();
      if (v.size() > kSize / 2) {
        s_.append(v);
        return;
      }
    }
    std::memcpy(p_, v.data(), v.size());
    p_ += v.size();
  }
  // Bytes written so far.
  std::size_t size() const { return s_.size() + static_cast<std::size_t>(p_ - buf_); }
  // The page with everything written so far in it.
  std::string& page() {
    flush();
    return s_;
  }
  void flush() {
    s_.append(buf_, static_cast<std::size_t>(p_ - buf_));
    p_ = buf_;
  }
  // Drops what was written from pos on.
  void truncate(std::size_t pos) {
    flush();
    s_.resize(pos);
  }

 private:
  static constexpr std::size_t kSize = 16384;
  std::string& s_;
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

// HTML-escapes &, <, > and ".
inline void escapeHtml(Out& out, std::string_view text) {
  std::size_t mark = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t e = kEscape[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    out.put(text.substr(mark, i - mark));
    out.put(kEscaped[e]);
    mark = i + 1;
  }
  out.put(text.substr(mark));
}

// Entity references in an address are resolved before the address is
// escaped again, so that "&amp;" in the source stays one ampersand.
void escapeLink(Out& out, std::string_view s);

}  // namespace md
