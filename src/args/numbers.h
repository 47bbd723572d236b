#pragma once
// The number and boolean readers of the library, worded as Go's strconv words its errors.
#include <cstdint>
#include <string>
#include <string_view>

#include "text/error.h"

namespace args {

// Why a number was refused; the error's text is strconvError(...).
enum class NumError { None, Syntax, Range };

struct IntResult {
  std::int64_t value = 0;
  NumError err = NumError::None;
};
struct UintResult {
  std::uint64_t value = 0;
  NumError err = NumError::None;
};
struct FloatResult {
  double value = 0;
  NumError err = NumError::None;
};

// base 10: [+-]?digits only. base 0: also 0x/0X, 0o/0O, leading 0, 0b/0B, and "_" between digits.
IntResult parseInt(std::string_view s, int base);
UintResult parseUint(std::string_view s, int base);
// Decimal (optional exponent) or hexadecimal floats, inf, infinity, nan; bits is 32 or 64.
// Beyond the range the result is an infinity with NumError::Range.
FloatResult parseFloat(std::string_view s, int bits);
// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
bool parseBoolWord(std::string_view s, bool& out);

// "strconv.ParseInt: parsing \"x\": invalid syntax" and the like.
std::string strconvError(std::string_view func, std::string_view s, NumError err);

// The shortest text that reads back exactly, as Go's %v shows a float64 (or a float32).
std::string formatFloat(double v, int bits);

}  // namespace args
