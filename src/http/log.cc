/*
 * Builds a timestamped line in one buffer, then writes it to standard error under a mutex shared
 * by all callers.
 */
#include "http/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include "sys/fd.h"

namespace http {

void logLine(std::string_view message) {
  static std::mutex mu;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(message);
  if (line.back() != '\n') line += '\n';
  // Held across the loop, so the remainder of a partial write goes out before another caller's
  // line; a failed write drops the remainder.
  std::lock_guard<std::mutex> lock(mu);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = sys::retryOnEintr([&] { return ::write(STDERR_FILENO, p, left); });
    if (w <= 0) return;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace http
