#include "http/http_date.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace http {
namespace {

constexpr std::array<std::string_view, 7> kShortDays{"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fields of a date as read, before they are checked and combined.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t offsetSeconds = 0;  // the zone's distance east of UTC
};

// A cursor over the text being read; every reader advances it only on success.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool done() const { return s_.empty(); }

  // A blank of the layout matches a run of blanks, or the end of the text.
  bool blanks() {
    if (!s_.empty() && s_[0] != ' ') return false;
    while (!s_.empty() && s_[0] == ' ') s_.remove_prefix(1);
    return true;
  }
  bool literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // The index of the first name that starts the text, in any letter case.
  template <size_t N>
  std::optional<int> name(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      if (s_.size() < names[i].size() || !equalFold(s_.substr(0, names[i].size()), names[i]))
        continue;
      s_.remove_prefix(names[i].size());
      return static_cast<int>(i);
    }
    return std::nullopt;
  }
  // Exactly `width` digits, or (when minWidth is smaller) one digit up to `width`.
  std::optional<int> number(size_t minWidth, size_t width) {
    size_t n = 0;
    int value = 0;
    while (n < width && n < s_.size() && s_[n] >= '0' && s_[n] <= '9')
      value = value * 10 + (s_[n++] - '0');
    if (n < minWidth) return std::nullopt;
    s_.remove_prefix(n);
    return value;
  }
  // A fraction of a second that the layout does not name is read and dropped.
  void fraction() {
    if (s_.size() < 2 || (s_[0] != '.' && s_[0] != ',') || s_[1] < '0' || s_[1] > '9') return;
    s_.remove_prefix(1);
    while (!s_.empty() && s_[0] >= '0' && s_[0] <= '9') s_.remove_prefix(1);
  }
  std::optional<int64_t> zone();

 private:
  static bool equalFold(std::string_view a, std::string_view b) {
    for (size_t i = 0; i < a.size(); ++i)
      if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
  }
  std::string_view s_;
};

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

// A zone abbreviation: three to five capitals (four or five ending in "T"), ChST, MeST, or
// GMT with an optional signed hour offset, which is the only one that moves the time; other
// names are taken as UTC, as this server's clocks run on UTC.
std::optional<int64_t> Reader::zone() {
  if (literal("ChST") || literal("MeST")) return 0;
  if (literal("GMT")) {
    if (s_.empty() || (s_[0] != '+' && s_[0] != '-')) return 0;
    int sign = s_[0] == '-' ? -1 : 1;
    std::string_view rest = s_.substr(1);
    size_t n = 0;
    int hours = 0;
    while (n < rest.size() && n < 3 && rest[n] >= '0' && rest[n] <= '9')
      hours = hours * 10 + (rest[n++] - '0');
    if (n == 0 || hours > 23) return 0;  // the sign is then left over, and the date fails
    s_.remove_prefix(1 + n);
    return int64_t{sign} * hours * 3600;
  }
  size_t upper = 0;
  while (upper < s_.size() && upper < 6 && isUpper(s_[upper])) ++upper;
  bool ok = upper == 3 || (upper == 4 && (s_[3] == 'T' || s_.substr(0, 4) == "WITA")) ||
            (upper == 5 && s_[4] == 'T');
  if (!ok) return std::nullopt;
  s_.remove_prefix(upper);
  return 0;
}

// "hh:mm:ss", the hour with one or two digits.
bool readClock(Reader& in, Fields& f) {
  auto h = in.number(1, 2);
  if (!h || !in.literal(":")) return false;
  auto m = in.number(2, 2);
  if (!m || !in.literal(":")) return false;
  auto s = in.number(2, 2);
  if (!s) return false;
  in.fraction();
  f.hour = *h, f.minute = *m, f.second = *s;
  return true;
}

bool readMonth(Reader& in, Fields& f) {
  auto m = in.name(kMonths);
  if (!m) return false;
  f.month = *m + 1;
  return true;
}

// "Mon, 02 Jan 2006 15:04:05 GMT"
bool readImfFixdate(Reader in, Fields& f) {
  if (!in.name(kShortDays) || !in.literal(",") || !in.blanks()) return false;
  auto day = in.number(2, 2);
  if (!day || !in.blanks() || !readMonth(in, f) || !in.blanks()) return false;
  auto year = in.number(4, 4);
  if (!year || !in.blanks() || !readClock(in, f) || !in.blanks() || !in.literal("GMT"))
    return false;
  f.day = *day, f.year = *year;
  return in.done();
}

// "Monday, 02-Jan-06 15:04:05 MST"; two-digit years from 69 on are 19xx.
bool readRfc850(Reader in, Fields& f) {
  if (!in.name(kLongDays) || !in.literal(",") || !in.blanks()) return false;
  auto day = in.number(2, 2);
  if (!day || !in.literal("-") || !readMonth(in, f) || !in.literal("-")) return false;
  auto year = in.number(2, 2);
  if (!year || !in.blanks() || !readClock(in, f) || !in.blanks()) return false;
  auto offset = in.zone();
  if (!offset) return false;
  f.day = *day, f.year = *year >= 69 ? 1900 + *year : 2000 + *year, f.offsetSeconds = *offset;
  return in.done();
}

// "Mon Jan _2 15:04:05 2006"
bool readAsctime(Reader in, Fields& f) {
  if (!in.name(kShortDays) || !in.blanks() || !readMonth(in, f) || !in.blanks()) return false;
  auto day = in.number(1, 2);
  if (!day || !in.blanks() || !readClock(in, f) || !in.blanks()) return false;
  auto year = in.number(4, 4);
  if (!year) return false;
  f.day = *day, f.year = *year;
  return in.done();
}

std::optional<int64_t> toUnix(const Fields& f) {
  using namespace std::chrono;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)},
                      day{static_cast<unsigned>(f.day)}};
  if (!date.ok()) return std::nullopt;
  int64_t days = sys_days(date).time_since_epoch().count();
  return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - f.offsetSeconds;
}

}  // namespace

std::string formatHttpDate(int64_t unixSeconds) {
  using namespace std::chrono;
  int64_t days = unixSeconds / 86400, secs = unixSeconds % 86400;
  if (secs < 0) secs += 86400, --days;
  sys_days d{std::chrono::days{days}};
  year_month_day ymd{d};
  int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    return fmt::format("{}, {:02d} {} {} {:02d}:{:02d}:{:02d} GMT",
                       kShortDays[weekday{d}.c_encoding()], static_cast<unsigned>(ymd.day()),
                       kMonths[static_cast<unsigned>(ymd.month()) - 1], year, secs / 3600,
                       secs / 60 % 60, secs % 60);
  }
  // Written by hand: this runs for every file served.
  char out[29];
  auto two = [&out](int at, int v) {
    out[at] = static_cast<char>('0' + v / 10);
    out[at + 1] = static_cast<char>('0' + v % 10);
  };
  std::string_view wd = kShortDays[weekday{d}.c_encoding()],
                   mon = kMonths[static_cast<unsigned>(ymd.month()) - 1];
  std::copy(wd.begin(), wd.end(), out);
  out[3] = ',', out[4] = ' ', out[7] = ' ', out[11] = ' ', out[16] = ' ', out[19] = ':',
  out[22] = ':';
  two(5, static_cast<int>(static_cast<unsigned>(ymd.day())));
  std::copy(mon.begin(), mon.end(), out + 8);
  two(12, year / 100);
  two(14, year % 100);
  two(17, static_cast<int>(secs / 3600));
  two(20, static_cast<int>(secs / 60 % 60));
  two(23, static_cast<int>(secs % 60));
  std::copy_n(" GMT", 4, out + 25);
  return std::string(out, sizeof out);
}

std::optional<int64_t> parseHttpDate(std::string_view text) {
  for (auto read : {readImfFixdate, readRfc850, readAsctime}) {
    Fields f;
    if (read(Reader(text), f)) return toUnix(f);
  }
  return std::nullopt;
}

}  // namespace http
