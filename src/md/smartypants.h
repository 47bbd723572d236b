// Ordinary text as it goes into the page: HTML-escaped, with smart
// punctuation (curly quotes, dashes, ellipses, (c) (r) (tm), fractions) in
// the same pass. The rules read the neighbours of a mark as they stand in
// the escaped text, so an escaped character counts as its first byte ("&")
// after the mark and as its last (";") before it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "md/chars.h"
#include "md/out.h"

namespace md {

// The bytes that escaping or a replacement may concern; a text without any
// of them goes out as it stands.
inline constexpr std::array<bool, 256> kSmartTriggers = byteSet("&<>\"'(-.`0123456789");

class SmartPunct {
 public:
  // Appends text to out, escaped and with the replacements made. The
  // open/closed state of quotes carries over from one call to the next.
  void text(Out& out, std::string_view t);
  // How often a mark took its side from the text before it (a text that
  // never does reads the same wherever it stands).
  std::size_t stateReads() const { return stateReads_; }

  // Which quote states texts set since the mark, and to what (bit 1: single
  // quotes, bit 2: double ones), for a text given again to set them alike.
  struct Effect {
    std::uint8_t set = 0, value = 0;
  };
  void markEffect() { set_ = 0; }
  Effect effect() const {
    return {set_, static_cast<std::uint8_t>((inSingle_ ? 1 : 0) | (inDouble_ ? 2 : 0))};
  }
  void apply(Effect e) {
    if (e.set & 1) inSingle_ = e.value & 1;
    if (e.set & 2) inDouble_ = e.value & 2;
  }

 private:
  void quote(Out& out, char prev, char next, char kind, bool& open);
  std::size_t singleQuote(Out& out, char prev, std::string_view t, std::size_t i);
  static std::string_view symbol(std::string_view t, std::size_t i, std::size_t& length);
  static std::size_t number(Out& out, std::string_view t, std::size_t i, std::size_t& mark);

  // The side a mark takes from the state before it.
  bool toggle(bool open) {
    ++stateReads_;
    return !open;
  }

  bool inSingle_ = false;
  bool inDouble_ = false;
  std::size_t stateReads_ = 0;
  std::uint8_t set_ = 0;
};

}  // namespace md
