#pragma once
// A signed count of nanoseconds with the textual syntax of Go's time package (1h30m, 1.5s).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/error.h"

namespace args {

struct Duration {
  std::int64_t ns = 0;
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

inline constexpr std::int64_t kNanosecond = 1;
inline constexpr std::int64_t kMicrosecond = 1000 * kNanosecond;
inline constexpr std::int64_t kMillisecond = 1000 * kMicrosecond;
inline constexpr std::int64_t kSecond = 1000 * kMillisecond;
inline constexpr std::int64_t kMinute = 60 * kSecond;
inline constexpr std::int64_t kHour = 60 * kMinute;

// Reads [+-]? then (number unit)+, or "0" alone; fails naming the fault and quoting the text.
folio::Result<Duration> parseDuration(std::string_view s);

// The shortest text that reads back to d: "1h0m0s", "1.5s", "300ms", "0s".
std::string durationString(Duration d);

}  // namespace args
