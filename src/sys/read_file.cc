/*
 * Reads files into memory in pieces of at most 64 KiB; readWholeFile opens and checks a path, then
 * leaves the reading to readUpTo.
 */
#include "sys/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sys/errno_text.h"

namespace sys {

folio::Result<std::string> readUpTo(const Fd& fd, const std::string& path, std::size_t most,
                                    std::size_t sizeHint) {
  std::string out;
  out.reserve(sizeHint);
  char buf[64 * 1024];
  while (out.size() < most) {
    // Near the bound the request shrinks to what is left: with most at 100000, the read after a
    // full 65536 asks for 34464 bytes.
    std::size_t want = std::min(sizeof buf, most - out.size());
    ssize_t n = retryOnEintr([&] { return ::read(fd.get(), buf, want); });
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

folio::Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
  if (path.find('\0') != std::string::npos) return pathError("open", path, EINVAL);
  Fd fd = Fd::open(path.c_str(), O_RDONLY);
  if (!fd.valid()) return pathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  // Opening a directory for reading succeeds on Linux, so it is turned away here, before the first
  // read.
  if (S_ISDIR(st.st_mode)) return pathError("read", path, EISDIR);
  // One byte past the limit tells a file that is too large from one that just fits.
  auto out = readUpTo(fd, path, limit == kNoLimit ? kNoLimit : limit + 1);
  if (out && out->size() > limit)
    return folio::Error{"read " + path + ": file larger than " + std::to_string(limit) + " bytes"};
  return out;
}

}  // namespace sys
