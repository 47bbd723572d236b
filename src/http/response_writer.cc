/*
 * Feeds a stretch of an open file through the virtual write in bounded chunks, stopping at the
 * first failure.
 */
#include "http/response_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "sys/errno_text.h"
#include "sys/fd.h"

namespace http {

folio::Status ResponseWriter::sendFile(int fd, off_t offset, uint64_t length) {
  constexpr size_t kChunk = 128 * 1024;  // large enough to feed deflate well
  auto buf = std::make_unique<char[]>(kChunk);
  while (length > 0) {
    size_t want = length < kChunk ? static_cast<size_t>(length) : kChunk;
    // pread leaves the descriptor's own position alone; a short read is fine, as offset and length
    // advance by got.
    ssize_t got = sys::retryOnEintr([&] { return ::pread(fd, buf.get(), want, offset); });
    if (got < 0) return sys::callError("read", errno);
    // The file ended before length bytes were read; chunks already passed to write are not taken
    // back.
    if (got == 0) return folio::fail("unexpected EOF");
    if (auto err = write(std::string_view(buf.get(), static_cast<size_t>(got)))) return err;
    offset += got;
    length -= static_cast<uint64_t>(got);
  }
  return {};
}

}  // namespace http
