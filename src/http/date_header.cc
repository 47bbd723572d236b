/*
 * Keeps one formatted date per thread and rebuilds it when the second changes, so calls within a
 * second share the text without a lock.
 */
#include "http/date_header.h"

#include <cstdio>
#include <ctime>

namespace http {

std::string_view httpDateNow() {
  thread_local std::time_t cachedSecond = -1;
  thread_local char text[64];
  thread_local size_t length = 0;
  std::time_t now = std::time(nullptr);
  // Compared for inequality, so a clock set back also rebuilds the text.
  if (now != cachedSecond) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Day and month names are fixed English words, whatever the process locale says.
    int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                          utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // snprintf's count leaves out the terminating NUL: 29 for "Mon, 02 Jan 2006 15:04:05 GMT".
    length = n > 0 ? static_cast<size_t>(n) : 0;
    cachedSecond = now;
  }
  return std::string_view(text, length);
}

}  // namespace http
