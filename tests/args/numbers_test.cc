/*
 * Checks the integer, float and boolean parsers, the error text built for them, and the float
 * formatter. The number parsers return a value together with a NumError, while parseBoolWord
 * returns whether the word matched and writes the value through its second argument. The two
 * tables that can expect an error compare the value only in rows without one.
 */
#include "args/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace args {
namespace {

TEST(ParseInt, DecimalAndPrefixedForms) {
  struct Case {
    const char* text;
    int base;
    std::int64_t value;
    NumError err;
  };
  // Base 10 takes a sign and plain digits. Base 0 lets the text choose: 0x, 0o, 0b, or a leading 0
  // for octal, so 017 is 1 * 8 + 7 = 15 and 08 is a syntax error. Single underscores are accepted
  // with base 0 between digits or after the prefix. The negative range reaches one further than
  // the positive, which is why both limits have a row just beyond them.
  const Case cases[] = {
      {"42", 10, 42, NumError::None},
      {"+7", 10, 7, NumError::None},
      {"-9223372036854775808", 10, std::numeric_limits<std::int64_t>::min(), NumError::None},
      {"9223372036854775807", 10, std::numeric_limits<std::int64_t>::max(), NumError::None},
      {"9223372036854775808", 10, 0, NumError::Range},
      {"-9223372036854775809", 10, 0, NumError::Range},
      {"0x10", 10, 0, NumError::Syntax},
      {" 5", 10, 0, NumError::Syntax},
      {"1_000", 10, 0, NumError::Syntax},
      {"", 10, 0, NumError::Syntax},
      {"-", 10, 0, NumError::Syntax},
      {"0x10", 0, 16, NumError::None},
      {"0X1f", 0, 31, NumError::None},
      {"0o17", 0, 15, NumError::None},
      {"017", 0, 15, NumError::None},
      {"0b101", 0, 5, NumError::None},
      {"-0x10", 0, -16, NumError::None},
      {"1_000", 0, 1000, NumError::None},
      {"0x_10", 0, 16, NumError::None},
      {"_1", 0, 0, NumError::Syntax},
      {"1__0", 0, 0, NumError::Syntax},
      {"1_", 0, 0, NumError::Syntax},
      {"08", 0, 0, NumError::Syntax},
      {"0x", 0, 0, NumError::Syntax},
      {"0", 0, 0, NumError::None},
  };
  for (const auto& c : cases) {
    IntResult r = parseInt(c.text, c.base);
    EXPECT_EQ(r.err, c.err) << c.text << " base " << c.base;
    // Callers must look at err first; what value holds beside an error is not promised here.
    if (c.err == NumError::None) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
}

TEST(ParseUint, CoversTheUnsignedRange) {
  // This is 2^64 - 1, the largest value; one more is a range error, whereas a minus sign is a
  // syntax error.
  EXPECT_EQ(parseUint("18446744073709551615", 0).value, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parseUint("18446744073709551616", 0).err, NumError::Range);
  EXPECT_EQ(parseUint("-1", 0).err, NumError::Syntax);
}

TEST(ParseFloat, SyntaxAndRange) {
  struct Case {
    const char* text;
    int bits;
    double value;
    NumError err;
  };
  // The bits field picks the target width: 1e39 fits a double but exceeds the largest float, about
  // 3.4e38, so it is out of range at 32. At that width the result is rounded to float and widened
  // again, hence the casts. Underflow is no error: 1e-400 gives 0. Hexadecimal text needs a p
  // exponent, so 0x1p-2 is 0.25 and 0x1 is refused.
  const Case cases[] = {
      {"1.5", 64, 1.5, NumError::None},
      {"-2e3", 64, -2000, NumError::None},
      {".5", 64, 0.5, NumError::None},
      {"5.", 64, 5, NumError::None},
      {"+1E-2", 64, 0.01, NumError::None},
      {"0x1p-2", 64, 0.25, NumError::None},
      {"1_000.5", 64, 1000.5, NumError::None},
      {"1e-400", 64, 0, NumError::None},
      {"1e400", 64, 0, NumError::Range},
      {"1e39", 32, 0, NumError::Range},
      {"3.4e38", 32, static_cast<double>(3.4e38f), NumError::None},
      {"0.1", 32, static_cast<double>(0.1f), NumError::None},
      {"", 64, 0, NumError::Syntax},
      {".", 64, 0, NumError::Syntax},
      {"1e", 64, 0, NumError::Syntax},
      {"0x1", 64, 0, NumError::Syntax},
      {" 1", 64, 0, NumError::Syntax},
      {"1 ", 64, 0, NumError::Syntax},
      {"1.2.3", 64, 0, NumError::Syntax},
      {"_1", 64, 0, NumError::Syntax},
      {"nan(1)", 64, 0, NumError::Syntax},
  };
  for (const auto& c : cases) {
    FloatResult r = parseFloat(c.text, c.bits);
    EXPECT_EQ(r.err, c.err) << c.text;
    if (c.err == NumError::None) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
  EXPECT_TRUE(std::isinf(parseFloat("-Infinity", 64).value));
  EXPECT_LT(parseFloat("-inf", 32).value, 0);
  // NaN differs from itself, so it cannot be a table row compared with EXPECT_EQ. It takes no
  // sign, unlike infinity.
  EXPECT_TRUE(std::isnan(parseFloat("NaN", 64).value));
  EXPECT_EQ(parseFloat("+nan", 64).err, NumError::Syntax);
}

TEST(ParseBool, OnlyTheTwelveWords) {
  for (const char* w : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Starts at the opposite of the expected value, so the check fails unless the parser really
    // writes it.
    bool b = false;
    EXPECT_TRUE(parseBoolWord(w, b) && b) << w;
  }
  for (const char* w : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool b = true;
    EXPECT_TRUE(parseBoolWord(w, b) && !b) << w;
  }
  // Neither mixed case such as tRUE nor a leading blank is forgiven.
  for (const char* w : {"yes", "tRUE", "", " true", "on", "2"}) {
    bool b = false;
    EXPECT_FALSE(parseBoolWord(w, b)) << w;
  }
}

TEST(StrconvError, QuotesTheText) {
  // The caller supplies the function name that follows "strconv."; the text is quoted, with a real
  // tab shown as \t.
  EXPECT_EQ(strconvError("ParseInt", "0x10", NumError::Syntax),
            "strconv.ParseInt: parsing \"0x10\": invalid syntax");
  EXPECT_EQ(strconvError("ParseInt", "99999999999999999999", NumError::Range),
            "strconv.ParseInt: parsing \"99999999999999999999\": value out of range");
  EXPECT_EQ(strconvError("ParseBool", "a\tb", NumError::Syntax),
            "strconv.ParseBool: parsing \"a\\tb\": invalid syntax");
}

TEST(FormatFloat, ShortestTextThatReadsBack) {
  struct Case {
    double value;
    int bits;
    const char* text;
  };
  // Plain digits are used for 100000 and 0.0001, the exponent form from 1e+06 upwards and at
  // 1e-05, with a sign and at least two exponent digits. The width decides how many digits are
  // needed: 0.1f widened to double needs 0.10000000149011612 at 64 bits, but 0.1 is enough to
  // recover it at 32.
  const Case cases[] = {
      {0, 64, "0"},
      {-0.0, 64, "-0"},
      {1.5, 64, "1.5"},
      {100000, 64, "100000"},
      {1e6, 64, "1e+06"},
      {1234567, 64, "1.234567e+06"},
      {0.0001, 64, "0.0001"},
      {0.00001, 64, "1e-05"},
      {1e21, 64, "1e+21"},
      {0.1, 64, "0.1"},
      {static_cast<double>(0.1f), 64, "0.10000000149011612"},
      {static_cast<double>(0.1f), 32, "0.1"},
      {std::numeric_limits<double>::infinity(), 64, "+Inf"},
      {-std::numeric_limits<double>::infinity(), 64, "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), 64, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.value, c.bits), c.text) << c.text;
}

}  // namespace
}  // namespace args
