#pragma once
// The compressor of a response body: one gzip member (level 6; no name, comment, extra field
// or time in its header) written into a response as the body comes. A body up to a threshold
// is deflated as one stream on the calling thread as it comes; past the threshold the rest
// goes in blocks on the worker pool.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gziphttp/inline_deflate.h"
#include "gziphttp/parallel_deflate.h"
#include "http/response_writer.h"
#include "text/error.h"
#include "work/pool.h"

namespace work {
struct Yield;
}

namespace gziphttp {

struct GzipOptions {
  // Bodies up to this many bytes are deflated as one stream, with the same bytes whatever
  // the writes; costs less than handing them to the pool. A write or file that would take
  // the body past it goes to the pool, after what was deflated so far.
  size_t threshold = 1024 * 1024;
  // A larger body goes to the pool in blocks of this size (at least 32 KiB).
  size_t blockSize = 128 * 1024;
  work::Pool* pool = nullptr;  // null: the process's shared pool
};

class GzipStream {
 public:
  // Writes into out. yield: the request's coroutine, in which waits for the pool happen
  // (null: they block the calling thread).
  GzipStream(http::ResponseWriter& out, work::Yield* yield, GzipOptions options = {});

  // Compresses data. The gzip header goes out with the first write, so that it fixes the
  // status as a plain body's first write does. Reports the first error of out (and every
  // later one).
  folio::Status write(std::string_view data);
  // Compresses length bytes of fd from offset, as write would, reading them straight into
  // the compressor's own buffers. A read error ends the body but not the stream.
  folio::Status sendFile(int fd, off_t offset, uint64_t length);
  // Sends what is held and the trailer; later calls do nothing and give the same result.
  folio::Status finish();

 private:
  folio::Status start();
  bool fitsInline(uint64_t more) const;
  InlineDeflate& inlineDeflate();
  folio::Status startBlocks();
  folio::Status finishBlocks();

  http::ResponseWriter& out_;
  work::Yield* yield_;
  GzipOptions options_;
  std::unique_ptr<InlineDeflate> inline_;  // the body while within the threshold
  std::unique_ptr<ParallelDeflate> blocks_;
  uint32_t inlineCrc_ = 0;  // of the part deflated inline before the blocks
  uint64_t inlineSize_ = 0;
  bool started_ = false;
  bool finished_ = false;
  folio::Status err_;
};

}  // namespace gziphttp
