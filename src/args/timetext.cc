// The value of a Time setting given as text: the duration syntax, then thirteen layouts
// read the way Go's time.Parse reads them, then the move of dates before 1980 to today.
#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "args/time.h"
#include "text/quote.h"

namespace args {
namespace {

// None marks a layout with no field left; it ends the loop in parseLayout.
enum class Chunk {
  None,
  Year4,
  Year2,
  Month,
  Day,
  Hour,
  Minute,
  Second,
  Fraction,
  Offset,
  ZoneName
};

// The thirteen forms, in the order they are tried.
constexpr std::array<std::string_view, 13> kLayouts = {
    "01-02-2006",
    "01/02/2006",
    "01-02-06",
    "01/02/06",
    "2006-01-02",
    "2006/01/02",
    "06-01-02",
    "06/01/02",
    "2006-01-02 15:04:05.999999999 -0700 MST",
    "15:04:05.999999999 -0700 MST",
    "15:04:05 -0700 MST",
    "15:04 -0700 MST",
    "15:04",
};

struct ChunkName {
  std::string_view text;
  Chunk chunk;
};
// No text here begins another, so their order does not decide a match. nextChunk tries the
// leftmost position first, so 2006 is taken whole before the 06 inside it is reached.
constexpr std::array<ChunkName, 10> kChunks = {{
    {"2006", Chunk::Year4},
    {"01", Chunk::Month},
    {"02", Chunk::Day},
    {"06", Chunk::Year2},
    {"15", Chunk::Hour},
    {"04", Chunk::Minute},
    {"05", Chunk::Second},
    {".999999999", Chunk::Fraction},
    {"-0700", Chunk::Offset},
    {"MST", Chunk::ZoneName},
}};

// Splits the layout into the literal before its next field, the field, and the rest.
struct Split {
  std::string_view prefix, field, rest;
  Chunk chunk = Chunk::None;
};
Split nextChunk(std::string_view layout) {
  for (std::size_t i = 0; i < layout.size(); ++i)
    for (const auto& c : kChunks)
      if (layout.substr(i, c.text.size()) == c.text)
        return {layout.substr(0, i), c.text, layout.substr(i + c.text.size()), c.chunk};
  // What is left is a trailing literal, which parseLayout still matches before it stops.
  return {layout, {}, {}, Chunk::None};
}

// Checks the bound first, so callers may ask about positions past the end.
bool isDigit(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// One or two digits, or exactly two when fixed.
std::optional<int> getNum(std::string_view& s, bool fixed) {
  // A failed read leaves s as it was. With fixed off, 9:30 gives 9, and 123 gives 12 with the 3
  // left for the next step.
  if (!isDigit(s, 0)) return std::nullopt;
  if (!isDigit(s, 1)) {
    if (fixed) return std::nullopt;
    int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

std::string_view cutSpace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Matches a literal; a blank in it matches one or more blanks.
bool skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A value that has ended passes here, and the field that follows then fails on the empty
      // text.
      if (!value.empty() && value[0] != ' ') return false;
      prefix = cutSpace(prefix);
      value = cutSpace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// The length of a zone abbreviation at the start of s, or 0.
std::size_t zoneLength(std::string_view s) {
  if (s.size() < 3) return 0;
  // These mixed-case names would fail the count of capitals below.
  if (s.substr(0, 4) == "ChST" || s.substr(0, 4) == "MeST") return 4;
  if (s.substr(0, 3) == "GMT") {
    // GMT may carry a signed hour offset.
    std::size_t n = 3;
    if (n < s.size() && (s[n] == '+' || s[n] == '-')) {
      std::size_t d = n + 1;
      while (isDigit(s, d)) ++d;
      // One or two digits up to 23 belong to the name: GMT+3 gives 5, while GMT-24 gives 3 and
      // leaves -24 to be refused as extra text.
      if (d > n + 1 && d - (n + 1) <= 2) {
        int h = std::atoi(std::string(s.substr(n + 1, d - n - 1)).c_str());
        if (h <= 23) return d;
      }
    }
    return 3;
  }
  // Counting stops at 6 so that longer runs of capitals fall to the default and are refused.
  std::size_t upper = 0;
  while (upper < 6 && upper < s.size() && s[upper] >= 'A' && s[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return (s[3] == 'T' || s.substr(0, 4) == "WITA") ? 4 : 0;
    case 5:
      return s[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

bool isLeap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// The month must be 1 to 12; parseLayout has already returned on a range error before it calls
// this.
int daysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Starts as midnight in year 0, with -1 for a month or day not read, so a clock-only layout yields
// a date that adjustBefore1980 then moves to today.
struct Fields {
  std::int64_t year = 0;
  int month = -1, day = -1, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  std::optional<int> offset;
  std::string zoneName;
  bool utc = false;
};

// Up to nine digits after "." or "," as nanoseconds.
bool fraction(std::string_view& value, std::int32_t& nanos) {
  if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !isDigit(value, 1)) return false;
  std::size_t n = 1;
  std::int32_t v = 0;
  // n counts the separator too, so nine digits end at 10. For .5, v is 5 and eight multiplications
  // by 10 make 500000000. A tenth digit stays in value.
  for (; n < 10 && isDigit(value, n); ++n) v = v * 10 + (value[n] - '0');
  for (std::size_t k = n; k < 10; ++k) v *= 10;
  nanos = v;
  value.remove_prefix(n);
  return true;
}

std::string parseError(std::string_view layout, std::string_view orig, std::string_view valueElem,
                       std::string_view layoutElem) {
  return "parsing time " + text::quote(orig) + " as " + text::quote(layout) + ": cannot parse " +
         text::quote(valueElem) + " as " + text::quote(layoutElem);
}

// Reads one field; returns false with err or rangeErr set.
bool readField(Chunk chunk, std::string_view rest, std::string_view& value, Fields& f,
               std::string& rangeErr) {
  // Text of the wrong shape returns false. A number of the right shape but outside its range sets
  // rangeErr and still returns true, so the caller must test both.
  switch (chunk) {
    case Chunk::Year4: {
      if (value.size() < 4) return false;
      for (std::size_t i = 0; i < 4; ++i)
        if (!isDigit(value, i)) return false;
      f.year = std::atoi(std::string(value.substr(0, 4)).c_str());
      value.remove_prefix(4);
      return true;
    }
    case Chunk::Year2: {
      if (!isDigit(value, 0) || !isDigit(value, 1)) return false;
      int y = (value[0] - '0') * 10 + (value[1] - '0');
      // 69 to 99 mean 1969 to 1999, and 00 to 68 mean 2000 to 2068. A year such as 75 thus falls
      // before 1980, and parseTimeText has its date replaced.
      f.year = y >= 69 ? 1900 + y : 2000 + y;
      value.remove_prefix(2);
      return true;
    }
    case Chunk::Month: {
      auto v = getNum(value, true);
      if (!v) return false;
      if (*v < 1 || *v > 12) rangeErr = "month";
      f.month = *v;
      return true;
    }
    case Chunk::Day: {
      auto v = getNum(value, true);
      if (!v) return false;
      // Day 0 and the length of the month wait for parseLayout, because the year may come later in
      // the layout.
      if (*v > 31) rangeErr = "day";
      f.day = *v;
      return true;
    }
    case Chunk::Hour: {
      auto v = getNum(value, false);
      if (!v) return false;
      if (*v >= 24) rangeErr = "hour";
      f.hour = *v;
      return true;
    }
    case Chunk::Minute: {
      auto v = getNum(value, true);
      if (!v) return false;
      if (*v >= 60) rangeErr = "minute";
      f.minute = *v;
      return true;
    }
    case Chunk::Second: {
      auto v = getNum(value, true);
      if (!v) return false;
      if (*v >= 60) rangeErr = "second";
      f.second = *v;
      // A fraction the layout does not name is still read after the seconds.
      if (nextChunk(rest).chunk != Chunk::Fraction) fraction(value, f.nanos);
      return true;
    }
    case Chunk::Fraction:
      // The result is ignored because the fraction is optional: without one, nanos stays 0 and
      // value is untouched.
      fraction(value, f.nanos);
      return true;
    case Chunk::Offset: {
      if (value.size() < 5 || (value[0] != '-' && value[0] != '+')) return false;
      for (std::size_t i = 1; i < 5; ++i)
        if (!isDigit(value, i)) return false;
      int hh = (value[1] - '0') * 10 + (value[2] - '0');
      int mm = (value[3] - '0') * 10 + (value[4] - '0');
      // Seconds east of UTC: -0330 gives -(3 * 3600 + 30 * 60) = -12600.
      f.offset = (value[0] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
      value.remove_prefix(5);
      return true;
    }
    case Chunk::ZoneName: {
      if (value.substr(0, 3) == "UTC") {
        f.utc = true;
        value.remove_prefix(3);
        return true;
      }
      std::size_t n = zoneLength(value);
      if (n == 0) return false;
      f.zoneName = std::string(value.substr(0, n));
      value.remove_prefix(n);
      return true;
    }
    case Chunk::None:
      break;
  }
  return true;
}

// Reads the whole text in one layout.
folio::Result<Time> parseLayout(std::string_view layout, std::string_view orig) {
  Fields f;
  std::string_view value = orig;
  std::string_view rest = layout;
  while (true) {
    Split sp = nextChunk(rest);
    if (!skip(value, sp.prefix)) return folio::Error{parseError(layout, orig, value, sp.prefix)};
    if (sp.chunk == Chunk::None) break;
    // Moved on before the read, because the seconds case looks ahead in rest for a fraction field.
    rest = sp.rest;
    std::string rangeErr;
    std::string_view hold = value;
    if (!readField(sp.chunk, rest, value, f, rangeErr))
      return folio::Error{parseError(layout, orig, hold, sp.field)};
    if (!rangeErr.empty())
      return folio::Error{"parsing time " + text::quote(orig) + ": " + rangeErr + " out of range"};
  }
  if (!value.empty())
    return folio::Error{"parsing time " + text::quote(orig) +
                        ": extra text: " + text::quote(value)};
  if (f.month < 0) f.month = 1;
  if (f.day < 0) f.day = 1;
  if (f.day < 1 || f.day > daysIn(f.month, f.year))
    return folio::Error{"parsing time " + text::quote(orig) + ": day out of range"};

  // The clock is first read as UTC and then shifted: 12:00 with +0200 loses 7200 seconds and is
  // 10:00 UTC. The name UTC, or a layout without an offset, keeps the first reading.
  Time t =
      dateIn(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos, Zone{Zone::Kind::Utc});
  if (f.utc || !f.offset) return t;
  t.unixSeconds -= *f.offset;
  // The local zone is used when it has this offset and abbreviation at this instant.
  std::string localName;
  if (localOffset(t.unixSeconds, &localName) == *f.offset && localName == f.zoneName) {
    t.zone = Zone{Zone::Kind::Local};
  } else {
    t.zone = Zone{Zone::Kind::Fixed, *f.offset, f.zoneName};
  }
  return t;
}

// Dates before 1980 are taken as a clock reading of today, moved by the local zone's
// distance from UTC at a fixed reference instant.
Time adjustBefore1980(Time t) {
  // The year is judged in the time's own zone, and the clock fields are kept while the date comes
  // from the local today.
  Civil c = civil(t);
  if (c.year >= 1980) return t;
  Civil today = civil(now());
  t = dateIn(today.year, today.month, today.day, c.hour, c.minute, c.second, c.nanos, t.zone);
  t = inLocal(t);
  Time reference = dateIn(2000, 2, 2, 12, 2, 2, 2, Zone{Zone::Kind::Utc});
  int localHour = civil(inLocal(reference)).hour;
  int hours = std::abs(12 - localHour);
  return addDuration(t, Duration{hours * kHour});
}

}  // namespace

folio::Result<Time> parseTimeText(std::string_view s) {
  // localtime_r need not read TZ itself, and parseLayout may ask for the local offset before now()
  // has run.
  tzset();
  if (auto d = parseDuration(s)) return addDuration(now(), *d);
  folio::Error last{""};
  // The order settles ambiguous text: 10-11-12 is 11 October 2012 because month first is tried
  // before year first, while 25-01-02 fails as a month and ends as 2025-01-02. When nothing fits,
  // the error is the one from the last layout, 15:04.
  for (std::string_view layout : kLayouts) {
    auto t = parseLayout(layout, s);
    if (t) return adjustBefore1980(*t);
    last = t.error();
  }
  return last;
}

}  // namespace args
