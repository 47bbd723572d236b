/*
 * Checks parseDuration and durationString against tables of texts and signed 64-bit nanosecond
 * counts. The cases concentrate on the ends of that range, on fractions and on the exact error
 * texts. A last test feeds the output of one function to the other, so a change to the written
 * form must stay readable by the parser.
 */
#include "args/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace args {
namespace {

TEST(ParseDuration, AcceptedTexts) {
  struct Case {
    const char* text;
    std::int64_t ns;
  };
  // Zero alone needs no unit. Both the micro sign and the Greek mu are accepted. The smallest
  // value has a magnitude one above the largest, so the limit depends on the sign. Long fractions
  // must not overflow: 0.1 followed by zeros is still six minutes.
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"300ms", 300 * kMillisecond},
      {"-1.5h", -90 * kMinute},
      {"2h45m", 2 * kHour + 45 * kMinute},
      {"1h30m", 90 * kMinute},
      {"1.5s", 1500 * kMillisecond},
      {".5s", 500 * kMillisecond},
      {"5.s", 5 * kSecond},
      {"1ns", 1},
      {"1us", kMicrosecond},
      {"1\u00b5s", kMicrosecond},
      {"1\u03bcs", kMicrosecond},
      {"1h1m1s1ms1us1ns", kHour + kMinute + kSecond + kMillisecond + kMicrosecond + 1},
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
      {"0.100000000000000000000h", 6 * kMinute},
      {"1.0000000000000000000000001s", kSecond},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().message;
    EXPECT_EQ(d->ns, c.ns) << c.text;
  }
}

TEST(ParseDuration, RefusedTextsNameTheFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A unit runs up to the next digit or dot, so "5 s" has the unit " s". 3000000h would be 1.08e19
  // ns, above the limit of about 9.22e18.
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"5", "time: missing unit in duration \"5\""},
      {"1h5", "time: missing unit in duration \"1h5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"5 s", "time: unknown unit \" s\" in duration \"5 s\""},
      {".s", "time: invalid duration \".s\""},
      {"s", "time: invalid duration \"s\""},
      {"1.5.5s", "time: missing unit in duration \"1.5.5s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      {"00", "time: missing unit in duration \"00\""},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().message, c.message);
  }
}

TEST(DurationString, ShortestUnits) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  // Below a second a single unit with a fraction is used; from an hour up, zero minutes and
  // seconds are written too. The minimum has no positive counterpart in 64 bits.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\u00b5s"},
      {2200 * kMicrosecond, "2.2ms"},
      {1500 * kMillisecond, "1.5s"},
      {kHour, "1h0m0s"},
      {-90 * kMinute, "-1h30m0s"},
      {kHour + kMinute + kSecond + 1, "1h1m1.000000001s"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationString(Duration{c.ns}), c.text);
}

TEST(DurationString, ReadsBack) {
  // The last value, -1005 ns, is written with a micro sign, so reading it back needs the non-ASCII
  // unit.
  for (std::int64_t ns : {std::int64_t{1}, 999 * kMillisecond, 3 * kHour + 7, -kMicrosecond - 5}) {
    auto d = parseDuration(durationString(Duration{ns}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ns, ns);
  }
}

}  // namespace
}  // namespace args
