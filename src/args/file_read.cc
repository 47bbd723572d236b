/*
 * Reads a whole file into memory through POSIX calls, up to a size limit, and reports each failure
 * as the operation, the path and the reason.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "args/sources.h"

namespace args {
namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// "open x.json: no such file or directory": the C library's text, first letter lowered.
folio::Error systemError(const char* op, const std::string& path, int err) {
  // Gives null for a number the C library doesn't know, hence the numeric fallback.
  const char* desc = ::strerrordesc_np(err);
  std::string reason = desc ? desc : "errno " + std::to_string(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] + 32);
  return {std::string(op) + " " + path + ": " + reason};
}

}  // namespace

folio::Result<std::string> readWholeFile(const std::string& path) {
  // c_str() would end at the embedded zero byte and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return systemError("open", path, EINVAL);
  Fd f{-1};
  do f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (f.fd < 0 && errno == EINTR);
  if (f.fd < 0) return systemError("open", path, errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return systemError("stat", path, errno);
  // Opening a directory for reading succeeds, so it is turned away here.
  if (S_ISDIR(st.st_mode)) return systemError("read", path, EISDIR);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("read", path, errno);
    }
    if (n == 0) break;
    // Counts the bytes really read, as the size from fstat can be 0 for a pipe or change
    // meanwhile. A file of exactly the limit passes.
    if (out.size() + static_cast<std::size_t>(n) > kMaxConfigBytes)
      return folio::Error{"read " + path + ": file larger than " + std::to_string(kMaxConfigBytes) +
                          " bytes"};
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace args
