/*
 * Rewrites text byte by byte for HTML and for URL paths, and resolves percent escapes again. The
 * append functions add to the caller's string; htmlEscape and escapePath wrap them around a new
 * one. One table, built at compile time, decides both what appendEscapedPath leaves alone and what
 * keepsAsPath accepts, so the two agree.
 */
#include "text/escape.h"

#include <array>

namespace text {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Bytes that a URL path keeps as they are.
constexpr std::array<bool, 256> makePathSafe() {
  std::array<bool, 256> safe{};
  for (int c = 'a'; c <= 'z'; ++c) safe[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) safe[c] = true;
  for (int c = '0'; c <= '9'; ++c) safe[c] = true;
  for (char c : std::string_view("-._~$&+,/:;=@")) safe[static_cast<unsigned char>(c)] = true;
  return safe;
}
constexpr auto kPathSafe = makePathSafe();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void appendHtmlEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendHtmlEscaped(out, s);
  return out;
}

void appendEscapedPath(std::string& out, std::string_view s) {
  for (char c : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and index before the table
    // without this cast.
    auto b = static_cast<unsigned char>(c);
    if (kPathSafe[b]) {
      out += c;
    } else {
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0xf];
    }
  }
}

bool keepsAsPath(std::string_view s) {
  for (char c : s)
    if (!kPathSafe[static_cast<unsigned char>(c)]) return false;
  return true;
}

std::string escapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscapedPath(out, s);
  return out;
}

std::string hexEscapeNonAscii(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += '%';
      out += kLowerHex[b >> 4];
      out += kLowerHex[b & 0xf];
    }
  }
  return out;
}

folio::Result<std::string> unescapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A digit past the end counts as invalid, so a final "%4" fails below instead of reading
    // beyond s.
    int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return folio::Error{"invalid URL escape \"" + std::string(s.substr(i, 3)) + "\""};
    }
    out += static_cast<char>(hi * 16 + lo);
    // With the loop's own step this passes all three bytes, so decoded output isn't decoded again:
    // "%2541" gives "%41".
    i += 2;
  }
  return out;
}

}  // namespace text
