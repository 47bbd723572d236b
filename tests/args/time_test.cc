/*
 * Checks how text becomes a Time, an instant in seconds and nanoseconds with a zone, and how a
 * Time is split into calendar fields again. parseTimeText takes dates, zoned date-times, durations
 * and clock readings. Durations count from now, and a date before 1980, or a clock reading without
 * a date, is moved to today. Each test sets TZ through the fixture before it parses, so the
 * machine's own zone does not matter, and expected instants come from utcSeconds.
 */
#include "args/time.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace args {
namespace {

// Time zones written as POSIX rules, so that the tests need no zone database.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// POSIX offsets count hours west of Greenwich, so CET-1 is one hour ahead of UTC and EST5 five
// hours behind. M3.5.0 is the last Sunday in March, and /3 moves that change to 03:00 from the
// default 02:00.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// Has no daylight name, so the offset is two hours ahead of UTC in summer and winter alike.
constexpr const char* kCairo = "EET-2";
constexpr const char* kLosAngeles = "PST8PDT,M3.2.0,M11.1.0";

// A default Zone is UTC, so TZ has no influence on the expected values built here.
std::int64_t utcSeconds(std::int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return dateIn(y, mo, d, h, mi, s, 0, Zone{}).unixSeconds;
}

class TimeText : public ::testing::Test {
 protected:
  // Call it before parsing or converting, since the local zone is taken from TZ.
  void inZone(const char* tz) { env_.set("TZ", tz); }

  // The clock reading hh:mm:ss of today's local date in UTC, read after the parse so that a
  // run across midnight is detected and retried.
  template <class Check>
  void onStableDay(Check check) {
    // The check gets the date read just before it runs. If the day has changed afterwards, it runs
    // once more with the new date. Comparing the day of the month is enough for so short a span.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Civil before = civil(now());
      check(before);
      Civil after = civil(now());
      if (before.day == after.day) return;
    }
  }

  support::ScopedEnv env_;
};

TEST_F(TimeText, DateFormsGiveMidnightUtc) {
  struct Case {
    const char* text;
    std::int64_t y;
    int m, d;
  };
  // Dates are read month first or year first, with dashes or slashes. 22-07-09 must be year first,
  // since there is no month 22, while 01-02-03 is taken as 2 January 2003. Two-digit years split
  // between centuries: 68 is 2068 and 80 is 1980.
  const Case cases[] = {
      {"07-09-2022", 2022, 7, 9},   {"07/09/2022", 2022, 7, 9}, {"07-09-22", 2022, 7, 9},
      {"07/09/22", 2022, 7, 9},     {"2022-07-09", 2022, 7, 9}, {"2022/07/09", 2022, 7, 9},
      {"22-07-09", 2022, 7, 9},     {"22/07/09", 2022, 7, 9},   {"01-02-03", 2003, 1, 2},
      {"01-02-80", 1980, 1, 2},     {"01-02-68", 2068, 1, 2},   {"02-29-2024", 2024, 2, 29},
      {"12/31/1999", 1999, 12, 31}, {"1980-01-01", 1980, 1, 1},
  };
  // One zone lies behind UTC and one ahead, so a midnight taken in local time would show up as a
  // wrong instant.
  for (const char* tz : {kNewYork, kBerlin}) {
    inZone(tz);
    for (const auto& c : cases) {
      auto t = parseTimeText(c.text);
      ASSERT_TRUE(t) << c.text << ": " << t.error().message;
      EXPECT_EQ(t->unixSeconds, utcSeconds(c.y, c.m, c.d)) << c.text;
      EXPECT_EQ(t->zone.kind, Zone::Kind::Utc) << c.text;
      EXPECT_EQ(t->nanos, 0);
    }
  }
}

TEST_F(TimeText, ZonedFormsUseTheLocalZoneOnlyWhenOffsetAndNameAgree) {
  // 14:05:30 at seven hours behind UTC is 21:05:30 UTC.
  const std::int64_t instant = utcSeconds(2022, 7, 9, 21, 5, 30);
  inZone(kLosAngeles);
  auto local = parseTimeText("2022-07-09 14:05:30.25 -0700 PDT");
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(local->unixSeconds, instant);
  EXPECT_EQ(local->nanos, 250000000);
  // In July both -0700 and PDT fit Los Angeles, so the result is in the local zone and not a fixed
  // one.
  EXPECT_EQ(local->zone.kind, Zone::Kind::Local);

  // Same offset, other name: a fixed zone bearing the name.
  auto named = parseTimeText("2022-07-09 14:05:30 -0700 MST");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->unixSeconds, instant);
  EXPECT_EQ(named->zone, (Zone{Zone::Kind::Fixed, -7 * 3600, "MST"}));

  inZone(kBerlin);
  // The same text as in Los Angeles gives the same instant; only the zone attached to it differs,
  // and it prints back unchanged.
  auto fixed = parseTimeText("2022-07-09 14:05:30.25 -0700 PDT");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->unixSeconds, instant);
  EXPECT_EQ(fixed->zone, (Zone{Zone::Kind::Fixed, -7 * 3600, "PDT"}));
  EXPECT_EQ(timeString(*fixed), "2022-07-09 14:05:30.25 -0700 PDT");

  auto berlin = parseTimeText("2022-07-09 14:05:30 +0200 CEST");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->zone.kind, Zone::Kind::Local);
  EXPECT_EQ(timeString(*berlin), "2022-07-09 14:05:30 +0200 CEST");
}

TEST_F(TimeText, UtcNameIgnoresTheOffset) {
  inZone(kNewYork);
  // Were the second offset applied, the result would be 21:05:30; both texts must give 14:05:30.
  for (const char* text : {"2022-07-09 14:05:30 +0000 UTC", "2022-07-09 14:05:30 -0700 UTC"}) {
    auto t = parseTimeText(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->unixSeconds, utcSeconds(2022, 7, 9, 14, 5, 30)) << text;
    EXPECT_EQ(t->zone.kind, Zone::Kind::Utc);
  }
}

TEST_F(TimeText, FieldSyntax) {
  inZone(kBerlin);
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::int32_t nanos;
  };
  const std::int64_t base = utcSeconds(2022, 7, 9, 21, 5, 30);
  // Runs of blanks, a comma before the fraction and up to nine fraction digits are accepted. The
  // hour may have one digit: 4:05:30 is ten hours before 14:05:30, hence base - 10 * 3600. Zone
  // names may have five letters or, as in ChST, a small one.
  const Case accepted[] = {
      {"2022-07-09   14:05:30  -0700   PDT", base, 0},
      {"2022-07-09 14:05:30,5 -0700 PDT", base, 500000000},
      {"2022-07-09 14:05:30.123456789 -0700 PDT", base, 123456789},
      {"2022-07-09 4:05:30 -0700 PDT", base - 10 * 3600, 0},
      {"2022-07-09 14:05:30 -0700 CHAST", base, 0},
      {"2022-07-09 14:05:30 -0700 ChST", base, 0},
  };
  for (const auto& c : accepted) {
    auto t = parseTimeText(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message;
    EXPECT_EQ(t->unixSeconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
  // Every refusal is reported with the error of the last form, hour:minute.
  struct Refused {
    const char* text;
    const char* message;
  };
  // A date that fails its own form is therefore described as a broken clock reading. For
  // 02-30-2022 the hour takes 02 and the complaint is about the dash that follows. For a text
  // starting with 2022 the hour takes 20, leaving 22-07-09 and the rest. Hours may have one digit
  // but minutes need two, so 14:5 is refused.
  const Refused refused[] = {
      {"tomorrow", "parsing time \"tomorrow\" as \"15:04\": cannot parse \"tomorrow\" as \"15\""},
      {"25:00", "parsing time \"25:00\": hour out of range"},
      {"14:60", "parsing time \"14:60\": minute out of range"},
      {"14:5", "parsing time \"14:5\" as \"15:04\": cannot parse \"5\" as \"04\""},
      {"14:05x", "parsing time \"14:05x\": extra text: \"x\""},
      {"14:05 ", "parsing time \"14:05 \": extra text: \" \""},
      {"", "parsing time \"\" as \"15:04\": cannot parse \"\" as \"15\""},
      {"02-30-2022",
       "parsing time \"02-30-2022\" as \"15:04\": cannot parse \"-30-2022\" as \":\""},
      {"02-29-2023",
       "parsing time \"02-29-2023\" as \"15:04\": cannot parse \"-29-2023\" as \":\""},
      {"13-01-2022",
       "parsing time \"13-01-2022\" as \"15:04\": cannot parse \"-01-2022\" as \":\""},
      {"2022-07-09 14:05:30.1234567891 -0700 PDT",
       "parsing time \"2022-07-09 14:05:30.1234567891 -0700 PDT\" as \"15:04\": cannot parse "
       "\"22-07-09 "
       "14:05:30.1234567891 -0700 PDT\" as \":\""},
      {"2022-07-09 14:05:30 -07 PDT",
       "parsing time \"2022-07-09 14:05:30 -07 PDT\" as \"15:04\": cannot parse "
       "\"22-07-09 14:05:30 -07 PDT\" as \":\""},
      {"7-09-2022", "parsing time \"7-09-2022\" as \"15:04\": cannot parse \"-09-2022\" as \":\""},
  };
  for (const auto& c : refused) {
    auto t = parseTimeText(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message, c.message);
  }
  // Small letters, a name of two letters and a missing name are refused. So is ABCD, though CEST
  // passes, so four capitals alone do not make a zone name.
  for (const char* text : {"2022-07-09 14:05:30 -0700 pdt", "2022-07-09 14:05:30 -0700 ABCD",
                           "2022-07-09 14:05:30 -0700 AB", "2022-07-09 14:05:30 -0700"}) {
    EXPECT_FALSE(parseTimeText(text)) << text;
  }
}

TEST_F(TimeText, DurationsCountFromNowInTheLocalZone) {
  inZone(kNewYork);
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  // The seconds are whole, so 1.5s is listed as 1. Its half second can carry: at 0.7 past a second
  // the sum is 2.2, which adds 2. The upper bound below allows one second more for this.
  for (const Case& c : {Case{"90m", 5400}, Case{"-24h", -86400}, Case{"0", 0}, Case{"1.5s", 1}}) {
    Time before = now();
    auto t = parseTimeText(c.text);
    Time after = now();
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->zone.kind, Zone::Kind::Local);
    EXPECT_GE(t->unixSeconds, before.unixSeconds + c.seconds) << c.text;
    EXPECT_LE(t->unixSeconds, after.unixSeconds + c.seconds + 1) << c.text;
  }
}

// Clock forms carry the date of year 0, so they land on today's date, moved by the hours
// between UTC and the local zone at the reference instant (in February).
TEST_F(TimeText, ClockFormsMoveToTodayByTheReferenceDistance) {
  struct Case {
    const char* tz;
    int hours;
  };
  // The hours are winter distances, so New York has 5 even when the test runs in summer. They are
  // added whether the zone lies behind UTC or ahead: 14:05 becomes 19:05 UTC for New York and
  // 15:05 UTC for Berlin.
  for (const Case& z : {Case{kNewYork, 5}, Case{kBerlin, 1}, Case{kCairo, 2}, Case{"UTC0", 0}}) {
    inZone(z.tz);
    onStableDay([&](const Civil& today) {
      auto t = parseTimeText("14:05");
      ASSERT_TRUE(t) << z.tz;
      EXPECT_EQ(t->zone.kind, Zone::Kind::Local) << z.tz;
      EXPECT_EQ(t->unixSeconds,
                utcSeconds(today.year, today.month, today.day, 14, 5) + z.hours * 3600)
          << z.tz;
    });
  }
}

TEST_F(TimeText, SpecExampleHoursInWinter) {
  // 14:05 read at UTC-5 is 19:05 UTC (14:05 local); at UTC+2 it is 16:05 UTC (18:05 local).
  inZone("EST5");
  onStableDay([&](const Civil& today) {
    auto t = parseTimeText("14:05");
    ASSERT_TRUE(t);
    Civil c = civil(*t);
    EXPECT_EQ(t->unixSeconds, utcSeconds(today.year, today.month, today.day, 19, 5));
    EXPECT_EQ(c.hour, 14);
  });
  inZone(kCairo);
  onStableDay([&](const Civil& today) {
    auto t = parseTimeText("14:05");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->unixSeconds, utcSeconds(today.year, today.month, today.day, 16, 5));
    EXPECT_EQ(civil(*t).hour, 18);
  });
}

TEST_F(TimeText, ZonedClockFormsKeepTheirZoneForTheDateMove) {
  inZone(kBerlin);
  onStableDay([&](const Civil& today) {
    // 14:05 at +0200 is 12:05 UTC; plus one hour for Berlin's winter distance.
    for (const char* text : {"14:05 +0200 CEST", "14:05:00 +0200 CEST", "14:05:00.5 +0200 CEST"}) {
      auto t = parseTimeText(text);
      ASSERT_TRUE(t) << text;
      // The zone written in the text helps to find the instant but is not kept once the date has
      // moved.
      EXPECT_EQ(t->zone.kind, Zone::Kind::Local);
      EXPECT_EQ(t->unixSeconds, utcSeconds(today.year, today.month, today.day, 13, 5)) << text;
    }
    // The name UTC cancels the +0200, so 14:05 stays 14:05 UTC, and Berlin's one hour makes it
    // 15:05.
    auto utc = parseTimeText("14:05 +0200 UTC");
    ASSERT_TRUE(utc);
    EXPECT_EQ(utc->unixSeconds, utcSeconds(today.year, today.month, today.day, 15, 5));
  });
}

TEST_F(TimeText, DatesBefore1980MoveToTodayAndLaterOnesStay) {
  inZone(kNewYork);
  onStableDay([&](const Civil& today) {
    // Year, month and day are all replaced by today's. The midnight that is left moves by New
    // York's five winter hours, which gives 05:00 UTC for each of these dates.
    for (const char* text : {"01-02-75", "01-02-1979", "1969/12/31", "69-12-31"}) {
      auto t = parseTimeText(text);
      ASSERT_TRUE(t) << text;
      EXPECT_EQ(t->unixSeconds, utcSeconds(today.year, today.month, today.day, 5, 0)) << text;
      EXPECT_EQ(t->zone.kind, Zone::Kind::Local);
    }
  });
  // The result does not depend on today, so no stable day is needed. 1980 is the first year that
  // is kept as written.
  auto kept = parseTimeText("01-02-80");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->unixSeconds, utcSeconds(1980, 1, 2));
  EXPECT_EQ(kept->zone.kind, Zone::Kind::Utc);
}

TEST_F(TimeText, LocalDateArithmeticAcrossTransitions) {
  inZone(kNewYork);
  // 2022-03-13 02:30 does not exist in New York; 01:30 on 2022-11-06 exists twice.
  EXPECT_EQ(dateIn(2022, 3, 13, 1, 30, 0, 0, Zone{Zone::Kind::Local}).unixSeconds,
            utcSeconds(2022, 3, 13, 6, 30));
  // The hour before the gap is at UTC-5 and this one at UTC-4: 01:30 is 06:30 UTC and 03:30 is
  // 07:30 UTC, just one real hour apart.
  EXPECT_EQ(dateIn(2022, 3, 13, 3, 30, 0, 0, Zone{Zone::Kind::Local}).unixSeconds,
            utcSeconds(2022, 3, 13, 7, 30));
  EXPECT_EQ(dateIn(2022, 7, 9, 12, 0, 0, 0, Zone{Zone::Kind::Local}).unixSeconds,
            utcSeconds(2022, 7, 9, 16, 0));
  // Month and day overflow normalise as a calendar does.
  EXPECT_EQ(dateIn(2022, 13, 32, 0, 0, 0, 0, Zone{}).unixSeconds, utcSeconds(2023, 2, 1));
  // Month 0 is the December before, as month 13 above is the January after, whose day 32 is 1
  // February.
  EXPECT_EQ(dateIn(2022, 0, 1, 0, 0, 0, 0, Zone{}).unixSeconds, utcSeconds(2021, 12, 1));
  // The way back: 16:00 UTC less four summer hours is 12:00, and the name and offset are those in
  // force at that instant.
  Civil c = civil(Time{utcSeconds(2022, 7, 9, 16, 0), 0, Zone{Zone::Kind::Local}});
  EXPECT_EQ(c.hour, 12);
  EXPECT_EQ(c.zoneName, "EDT");
  EXPECT_EQ(c.offsetSeconds, -4 * 3600);
  // 02:00 UTC is 22:00 the evening before in New York, so the local date is one day earlier.
  EXPECT_EQ(dateText(Time{utcSeconds(2022, 7, 9, 2, 0), 0, Zone{Zone::Kind::Local}}), "2022-07-08");
  // This many seconds before the epoch is the start of year 0, printed with four digits.
  EXPECT_EQ(dateText(Time{-62167219200, 0, Zone{}}), "0000-01-01");
}

}  // namespace
}  // namespace args
