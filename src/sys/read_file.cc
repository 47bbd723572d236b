#include "sys/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/errno_text.h"

namespace sys {

folio::Result<std::string> readAll(const Fd& fd, const std::string& path, std::size_t limit,
                                   std::size_t sizeHint) {
  std::string out;
  out.reserve(sizeHint);
  char buf[64 * 1024];
  while (true) {
    ssize_t n = retryOnEintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > limit - out.size())
      return folio::Error{"read " + path + ": file larger than " + std::to_string(limit) + " bytes"};
    out.append(buf, static_cast<std::size_t>(n));
  }
}

folio::Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
  if (path.find('\0') != std::string::npos) return pathError("open", path, EINVAL);
  Fd fd = Fd::open(path.c_str(), O_RDONLY);
  if (!fd.valid()) return pathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return pathError("read", path, EISDIR);
  return readAll(fd, path, limit);
}

}  // namespace sys
