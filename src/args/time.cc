/*
 * Converts between instants, held as Unix seconds plus nanoseconds, and clock readings in a zone.
 * The calendar arithmetic goes through a day count from 1970-01-01: civil adds the zone's offset,
 * splits off the days and turns them into a date, and dateIn runs that path backwards. The text
 * functions print what civil gives. Seconds and days are split with division that rounds down, so
 * times before 1970 keep their clock fields in range.
 */
#include "args/time.h"

#include <fmt/format.h>

#include <ctime>

namespace args {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds towards minus infinity where C++ truncates: -1 by 86400 gives -1, and floorMod then gives
// 86399, so one second before 1970 reads 23:59:59 on the previous day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  return a - floorDiv(a, b) * b;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years start in March here, which puts the leap day last; 1970-01-01 becomes year 1969, era 4,
  // yoe 369, doy 306, doe 135080, and so day 0.
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days so far, so that dividing by 365 gives 0 to 399; the era's last day,
  // 146096, becomes 145999 and gives 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

// The local zone's offset and abbreviation at an instant.
int localOffset(std::int64_t unixSeconds, std::string* abbreviation) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    if (abbreviation) *abbreviation = "UTC";
    return 0;
  }
  if (abbreviation) *abbreviation = tm.tm_zone ? tm.tm_zone : "";
  return static_cast<int>(tm.tm_gmtoff);
}

Time now() {
  ::tzset();  // pick up a TZ changed since the zone was first read
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec),
              Zone{Zone::Kind::Local}};
}

Civil civil(const Time& t) {
  Civil c;
  switch (t.zone.kind) {
    case Zone::Kind::Utc:
      c.zoneName = "UTC";
      break;
    case Zone::Kind::Fixed:
      c.offsetSeconds = t.zone.offsetSeconds;
      c.zoneName = t.zone.name;
      break;
    case Zone::Kind::Local:
      c.offsetSeconds = localOffset(t.unixSeconds, &c.zoneName);
      break;
  }
  const std::int64_t local = t.unixSeconds + c.offsetSeconds;
  const std::int64_t days = floorDiv(local, kSecondsPerDay);
  const std::int64_t secs = floorMod(local, kSecondsPerDay);
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = t.nanos;
  return c;
}

Time addDuration(const Time& t, Duration d) {
  Time out = t;
  // Both parts are below one second, so their sum carries at most 1. Adding -1 ns to a whole
  // second takes 1 from the seconds and adds 999999999 ns.
  std::int64_t nanos = static_cast<std::int64_t>(t.nanos) + floorMod(d.ns, kSecond);
  out.unixSeconds = t.unixSeconds + floorDiv(d.ns, kSecond) + nanos / kSecond;
  out.nanos = static_cast<std::int32_t>(nanos % kSecond);
  return out;
}

Time inLocal(Time t) {
  t.zone = Zone{Zone::Kind::Local};
  return t;
}

Time dateIn(std::int64_t year, std::int64_t month, std::int64_t day, int hour, int minute,
            int second, std::int32_t nanos, const Zone& z) {
  // Month 14 of 2023 becomes index 13, then February 2024. The day is added to the count from the
  // first of the month, so day 0 is the last day of the month before.
  std::int64_t m0 = month - 1;
  year += floorDiv(m0, 12);
  m0 = floorMod(m0, 12);
  std::int64_t secs =
      (daysFromCivil(year, static_cast<int>(m0) + 1, 1) + day - 1) * kSecondsPerDay + hour * 3600 +
      minute * 60 + second + floorDiv(nanos, kSecond);
  Time t{secs, static_cast<std::int32_t>(floorMod(nanos, kSecond)), z};
  switch (z.kind) {
    case Zone::Kind::Utc:
      break;
    case Zone::Kind::Fixed:
      t.unixSeconds -= z.offsetSeconds;
      break;
    case Zone::Kind::Local: {
      // Guess the offset from the clock reading, then correct it when the instant it gives
      // falls under another offset (the clock lies next to a transition).
      int guess = localOffset(secs, nullptr);
      int actual = localOffset(secs - guess, nullptr);
      t.unixSeconds -= actual;
      break;
    }
  }
  return t;
}

std::string timeString(const Time& t) {
  Civil c = civil(t);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (c.nanos != 0) {
    std::string frac = fmt::format("{:09d}", c.nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  int off = c.offsetSeconds;
  // Taken before the division, since -1800 / 3600 is 0 and would lose the sign; this gives -0030.
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::string offset = fmt::format("{}{:02d}{:02d}", sign, off / 3600, off / 60 % 60);
  out += " " + offset + " " + (c.zoneName.empty() ? offset : c.zoneName);
  return out;
}

std::string dateText(const Time& t) {
  Civil c = civil(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

}  // namespace args
