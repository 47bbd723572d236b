/*
 * Converts between text such as "1h30m" and a signed 64-bit count of nanoseconds. parseDuration
 * consumes its view from the front, one number and unit at a time, sums the pieces in an unsigned
 * total and applies the sign last. durationString goes the other way, filling a buffer from its
 * last byte backwards because the lowest digits come out first. Both keep the magnitude unsigned,
 * since 2^63, the size of the most negative value, has no positive signed form.
 */
#include "args/duration.h"

#include <cstdint>
#include <limits>

#include "text/quote.h"

namespace args {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

folio::Error invalid(std::string_view orig) {
  return {"time: invalid duration " + text::quote(orig)};
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Leading decimal digits; false when they exceed 2^63.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Tested before the multiplication, so x * 10 plus a digit still fits in 64 bits and the exact
    // test below can be trusted to see any excess.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading fraction digits as x / scale; digits past the precision are consumed and dropped.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Keeps walking after the precision runs out, so that the unit is still found right behind the
    // last digit.
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Returns 0 for an unknown unit, which the caller tests before dividing by it. Microseconds may be
// spelled with U+00B5 or U+03BC, two characters that look alike.
std::uint64_t unitValue(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return kMicrosecond;
  if (u == "ms") return kMillisecond;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  return 0;
}

// Writes v / 10^prec into the tail of buf ending at w, dropping trailing zeros of the fraction.
std::size_t fmtFrac(char* buf, std::size_t w, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  // With prec 3, v = 1500 writes ".5" and leaves v = 1; v = 2000 writes nothing, not even the
  // point, and leaves 2.
  if (print) buf[--w] = '.';
  return w;
}

std::size_t fmtInt(char* buf, std::size_t w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

folio::Result<Duration> parseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero needs no unit, with or without a sign; any other number without one fails below.
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid(orig);
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid(orig);
    std::size_t before = s.size();
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    if (!leadingInt(s, v)) return invalid(orig);
    bool pre = before != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t at = s.size();
      leadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return invalid(orig);
    // A unit runs up to the next digit or point, so a sign or space inside the text becomes part
    // of it: "1h-5m" fails on the unknown unit "h-".
    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return folio::Error{"time: missing unit in duration " + text::quote(orig)};
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit = unitValue(u);
    if (unit == 0)
      return folio::Error{"time: unknown unit " + text::quote(u) + " in duration " +
                          text::quote(orig)};
    // Dividing the limit avoids overflow in the product: for hours the quotient is 2562047, so
    // "2562048h" is refused here.
    if (v > kLimit / unit) return invalid(orig);
    v *= unit;
    if (f > 0) {
      // For "1.5s", f = 5 and scale = 10 add 500000000. The cast truncates, so "0.9ns" adds
      // nothing.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid(orig);
    }
    total += v;
    if (total > kLimit) return invalid(orig);
  }
  if (neg) return Duration{static_cast<std::int64_t>(0 - total)};
  // Only a negative duration may reach 2^63; the largest positive one is a nanosecond less.
  if (total > kLimit - 1) return invalid(orig);
  return Duration{static_cast<std::int64_t>(total)};
}

std::string durationString(Duration d) {
  // The longest result, "-2562047h47m16.854775808s", takes 25 bytes.
  char buf[32];
  std::size_t w = sizeof buf;
  std::uint64_t u = static_cast<std::uint64_t>(d.ns);
  bool neg = d.ns < 0;
  if (neg) u = 0 - u;
  if (u < static_cast<std::uint64_t>(kSecond)) {
    // Below a second the unit is the largest that keeps an integer part.
    if (u == 0) return "0s";
    int prec = 0;
    buf[--w] = 's';
    // Leaves a byte between the digits and the "s" for the unit's prefix, filled by one of the
    // branches below.
    --w;
    if (u < static_cast<std::uint64_t>(kMicrosecond)) {
      buf[w] = 'n';
    } else if (u < static_cast<std::uint64_t>(kMillisecond)) {
      prec = 3;
      // U+00B5 in UTF-8, written backwards.
      buf[w] = '\xb5';
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // Takes nine fraction digits off u, leaving whole seconds. For 90 minutes that is 5400, which
    // splits into 0 seconds, 30 minutes and 1 hour: "1h30m0s".
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace args
