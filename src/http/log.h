#pragma once
// The one logger: lines on standard error, each prefixed with the local date and time.
#include <fmt/format.h>

#include <string_view>

namespace http {

// Writes "YYYY/MM/DD HH:MM:SS " + message (+ "\n" when missing) in one write; lines from
// concurrent callers never interleave.
void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace http
