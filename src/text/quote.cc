/*
 * Builds the double-quoted, backslash-escaped form of a text in one pass. ASCII bytes are escaped
 * or copied directly; longer sequences are decoded by utf8proc, then copied whole when printable
 * or written as the hex of their code point. A byte that doesn't decode is escaped by itself, so
 * the pass moves on at each step and what it appends is valid UTF-8.
 */
#include "text/quote.h"

#include <utf8proc.h>

namespace text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, char prefix, unsigned long value, int digits) {
  out += '\\';
  out += prefix;
  // Goes from the highest four bits down, which keeps leading zeros: 0x7 in two digits starts at
  // shift 4 and gives "07".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// Printable as Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols, and U+0020.
bool isPrintable(utf8proc_int32_t rune) {
  if (rune == ' ') return true;
  switch (utf8proc_category(rune)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void appendAsciiEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  // Controls with a short escape have returned by now; the rest, such as 0x1b, become \x1b.
  if (c < 0x20 || c == 0x7f) {
    appendHex(out, 'x', c, 2);
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      appendAsciiEscaped(out, c);
      ++i;
      continue;
    }
    utf8proc_int32_t rune = 0;
    utf8proc_ssize_t width = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &rune);
    if (width <= 0) {  // an invalid byte stands alone
      appendHex(out, 'x', c, 2);
      // Skips one byte only, so that a valid character right after a stray byte is still decoded.
      ++i;
      continue;
    }
    if (isPrintable(rune)) {
      out.append(s.substr(i, static_cast<size_t>(width)));
    } else if (rune < 0x10000) {
      appendHex(out, 'u', static_cast<unsigned long>(rune), 4);
    } else {
      appendHex(out, 'U', static_cast<unsigned long>(rune), 8);
    }
    i += static_cast<size_t>(width);
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

}  // namespace text
