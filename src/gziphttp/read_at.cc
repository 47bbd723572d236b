/*
 * Fills a buffer from a file region with repeated positioned reads, which leave the descriptor's
 * own file offset unmoved.
 */
#include "gziphttp/read_at.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sys/errno_text.h"
#include "sys/fd.h"

namespace gziphttp {

folio::Result<size_t> readAt(int fd, off_t offset, unsigned char* to, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = sys::retryOnEintr([&] { return ::pread(fd, to + done, n - done, offset + static_cast<off_t>(done)); });
    if (got < 0) return sys::callError("read", errno);
    // End of file gives a short count, not an error.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace gziphttp
