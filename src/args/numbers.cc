/*
 * Reads and writes numbers and booleans with the rules of Go's strconv package, whatever the
 * process locale. The parsers return a value together with a NumError, and a Range error still
 * carries the nearest limit or an infinity. parseInt strips the sign and leaves the digits to
 * parseUint. parseFloat tries the special words, has floatSyntax check the text and drop its
 * underscores, and only then calls the C library, which by itself would accept other forms.
 */
#include "args/numbers.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "text/quote.h"

namespace args {
namespace {

// Setting bit 0x20 lowers ASCII letters. It alters other characters too, but none of them turns
// into a letter, so comparing the result with letters is exact.
char lower(char c) {
  return static_cast<char>(c | 0x20);
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f');
}

// "_" may only stand between digits (a base prefix counts as a digit), as in Go literals.
bool underscoreOK(std::string_view s) {
  // saw holds the class of the previous character: '^' for the start, '0' for a digit or prefix,
  // '_' for itself, '!' for anything else. "0x_1F" passes; "_1", "1__2" and "1_" fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && isHexDigit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'z') return lower(c) - 'a' + 10;
  // Above any base up to 36, so the caller's range test rejects the character.
  return 99;
}

// Created on first use and kept for the life of the process. Under a global locale with a decimal
// comma, plain strtod would stop at the point in "1.5".
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool equalsIgnoreCase(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != word[i]) return false;
  return true;
}

// inf, infinity (either with a sign) and nan, any case; the whole text must be the word.
bool specialFloat(std::string_view s, double& out) {
  double sign = 1;
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    sign = rest[0] == '-' ? -1 : 1;
    rest.remove_prefix(1);
  }
  if (equalsIgnoreCase(rest, "inf") || equalsIgnoreCase(rest, "infinity")) {
    out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  // Equal sizes mean no sign was removed: "nan" is accepted, "-nan" is not.
  if (rest.size() == s.size() && equalsIgnoreCase(s, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

// Checks the syntax of a decimal or hexadecimal float and returns it without "_".
bool floatSyntax(std::string_view s, std::string& clean) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
  bool hex = false;
  if (i + 1 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    clean += "0x";
    i += 2;
  }
  bool sawDigits = false, sawDot = false, underscores = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) return false;
      sawDot = true;
      clean += c;
    } else if (isDigit(c) || (hex && isHexDigit(c))) {
      sawDigits = true;
      clean += c;
    } else {
      break;
    }
  }
  // Digits on one side of the point are enough: ".5" and "5." pass, "." doesn't.
  if (!sawDigits) return false;
  if (i < s.size() && lower(s[i]) == (hex ? 'p' : 'e')) {
    clean += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    bool expDigits = false;
    for (; i < s.size(); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else if (isDigit(s[i])) {
        expDigits = true;
        clean += s[i];
      } else {
        break;
      }
    }
    if (!expDigits) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its p exponent
  }
  if (i != s.size()) return false;
  // Underscores were skipped freely above, so their places are checked here on the original text.
  return !underscores || underscoreOK(s);
}

}  // namespace

// A base other than 0 must lie between 2 and 36, takes no prefix and allows no underscores. Base 0
// reads "0b101" as 5, "0o17" and "017" as 15, and "0x1F" as 31.
UintResult parseUint(std::string_view s, int base) {
  if (s.empty()) return {0, NumError::Syntax};
  const std::string_view whole = s;
  bool base0 = base == 0;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        // A bare "0" also comes here: its only digit is removed, the loop doesn't run and the
        // result is 0. "0x" fails, as "x" is no octal digit.
        base = 8;
        s.remove_prefix(1);
      }
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The smallest n whose product with the base no longer fits; for base 10 it is
  // 1844674407370955162.
  const std::uint64_t cutoff = kMax / static_cast<std::uint64_t>(base) + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    int d = digitValue(c);
    if (d >= base) return {0, NumError::Syntax};
    // Returns at once, so a bad character further on goes unnoticed and the error stays Range.
    if (n >= cutoff) return {kMax, NumError::Range};
    n *= static_cast<std::uint64_t>(base);
    std::uint64_t n1 = n + static_cast<std::uint64_t>(d);
    // The product fits, but adding the digit can still wrap, which shows as a smaller sum.
    if (n1 < n) return {kMax, NumError::Range};
    n = n1;
  }
  if (underscores && !underscoreOK(whole)) return {0, NumError::Syntax};
  return {n, NumError::None};
}

IntResult parseInt(std::string_view s, int base) {
  if (s.empty()) return {0, NumError::Syntax};
  bool neg = false;
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    digits.remove_prefix(1);
  }
  // A second sign is refused there, since "-" is no digit, and so is a sign with nothing after it.
  UintResult u = parseUint(digits, base);
  if (u.err == NumError::Syntax) return {0, NumError::Syntax};
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  // The negative side reaches one further: "-9223372036854775808" is valid, while the same digits
  // without the sign are clamped to the maximum.
  if (u.err == NumError::Range || (!neg && u.value >= kCutoff) || (neg && u.value > kCutoff)) {
    return {
        neg ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max(),
        NumError::Range};
  }
  // Negating while unsigned keeps 2^63 well defined, where negating the signed value would
  // overflow.
  if (neg) return {static_cast<std::int64_t>(0 - u.value), NumError::None};
  return {static_cast<std::int64_t>(u.value), NumError::None};
}

FloatResult parseFloat(std::string_view s, int bits) {
  double special = 0;
  if (specialFloat(s, special)) return {special, NumError::None};
  std::string clean;
  if (!floatSyntax(s, clean)) return {0, NumError::Syntax};
  // strtod sets errno on a range error but doesn't clear it on success, so an old ERANGE would
  // mislead the test below.
  errno = 0;
  char* end = nullptr;
  // With 32 bits the text is rounded straight to float; going through double first could round
  // twice and give a different result.
  double v = bits == 32 ? static_cast<double>(strtof_l(clean.c_str(), &end, cLocale()))
                        : strtod_l(clean.c_str(), &end, cLocale());
  if (end != clean.c_str() + clean.size()) return {0, NumError::Syntax};
  // An underflow rounds towards zero and is no error; only an overflow is.
  if (errno == ERANGE && std::isinf(v)) return {v, NumError::Range};
  return {v, NumError::None};
}

// Accepts just these spellings, so "yes" and "tRUE" fail. On failure out is left untouched.
bool parseBoolWord(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

// Builds texts such as strconv.ParseInt: parsing "x": invalid syntax. Any err other than Range
// reads as a syntax error, so it is meant for failures only.
std::string strconvError(std::string_view func, std::string_view s, NumError err) {
  std::string out = "strconv.";
  out += func;
  out += ": parsing ";
  text::appendQuoted(out, s);
  out += err == NumError::Range ? ": value out of range" : ": invalid syntax";
  return out;
}

std::string formatFloat(double v, int bits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // to_chars without a precision gives the fewest digits that read back to the same value. The
  // cast matters for 32 bits: 0.1 held as a float prints as 0.1, not with the extra digits of its
  // double form.
  auto sci = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                        std::chars_format::scientific)
                        : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(sci.ptr - buf));
  // The scientific form is made first because its exponent decides the layout: 123456 stays
  // "123456", 1000000 becomes "1e+06" and 0.00001 becomes "1e-05". to_chars writes no terminator,
  // so atoi needs the copy.
  int exp = std::atoi(std::string(text.substr(text.find('e') + 1)).c_str());
  // Like %g with the shortest digits: exponent form below 1e-4 and from 1e6 on.
  if (exp < -4 || exp >= 6) return std::string(text);
  // Overwrites buf, so text must not be used from here on.
  auto fixed = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                          std::chars_format::fixed)
                          : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace args
