#pragma once
// What a handler writes its answer to, and the handler type itself.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "http/header.h"
#include "http/request.h"
#include "text/error.h"

namespace http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The response's header map; changes after the head has gone out have no effect.
  virtual Header& header() = 0;
  // Sets the status; only the first call counts (a later one is logged by the server's writer).
  virtual void writeHeader(int status) = 0;
  // Writes body bytes; the first write fixes status 200 when none was set.
  virtual folio::Status write(std::string_view data) = 0;
  // Sends length bytes of the open file fd, starting at offset. This default reads the file
  // and calls write, so that any wrapping writer sees the bytes; the connection's own writer
  // sends them with sendfile(2).
  virtual folio::Status sendFile(int fd, off_t offset, uint64_t length);
  // True while the Content-Type in the header map is only a placeholder that this writer put
  // there (the compressor's "text/html"), which whoever chooses the type treats as absent.
  virtual bool contentTypeIsPlaceholder() const { return false; }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace http
