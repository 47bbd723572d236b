#pragma once
// Instants with nanosecond precision and the zone they are shown in. The local zone is the
// process's C-library zone (TZ honoured), consulted at each use.
#include <cstdint>
#include <string>
#include <string_view>

#include "args/duration.h"
#include "text/error.h"

namespace args {

struct Zone {
  enum class Kind { Utc, Local, Fixed };
  Kind kind = Kind::Utc;
  int offsetSeconds = 0;  // only for Fixed
  std::string name;       // only for Fixed
  friend bool operator==(const Zone&, const Zone&) = default;
};

struct Time {
  std::int64_t unixSeconds = 0;  // seconds since 1970-01-01 00:00:00 UTC
  std::int32_t nanos = 0;        // 0 .. 999999999
  Zone zone;
  friend bool operator==(const Time&, const Time&) = default;
};

// A time's clock reading in its own zone.
struct Civil {
  std::int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  int offsetSeconds = 0;
  std::string zoneName;
};

Time now();
// The local zone's offset east of UTC in seconds at an instant, and its abbreviation.
int localOffset(std::int64_t unixSeconds, std::string* abbreviation);
Civil civil(const Time& t);
Time addDuration(const Time& t, Duration d);
Time inLocal(Time t);
// The instant that reads as the given clock in zone z; fields out of range are normalised.
Time dateIn(std::int64_t year, std::int64_t month, std::int64_t day, int hour, int minute,
            int second, std::int32_t nanos, const Zone& z);

// The value of a Time setting given as text: a duration from now, else the first of the
// thirteen date and clock forms, with dates before 1980 moved to today.
folio::Result<Time> parseTimeText(std::string_view s);

// "2006-01-02 15:04:05.999999999 -0700 MST", fraction trimmed.
std::string timeString(const Time& t);
// The date in the time's own zone, "2006-01-02".
std::string dateText(const Time& t);

}  // namespace args
