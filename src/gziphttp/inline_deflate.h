#pragma once
// A body within the threshold, deflated as one stream on the calling thread as it comes:
// the bytes zlib makes of it in one call, whatever the writes, without holding the body.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gziphttp/deflate_block.h"
#include "http/response_writer.h"
#include "text/error.h"

namespace gziphttp {

class InlineDeflate {
 public:
  explicit InlineDeflate(http::ResponseWriter& out);
  InlineDeflate(const InlineDeflate&) = delete;
  InlineDeflate& operator=(const InlineDeflate&) = delete;

  // Deflates data; what it makes is held back until a buffer's worth is there. The first
  // error of out (or of the compressor) is returned now and by every later call.
  folio::Status write(std::string_view data);
  // Deflates length bytes of fd from offset, read in pieces. A read error (or a file that
  // ends early) is returned without ending the stream: what was read stays in it.
  folio::Status writeFile(int fd, off_t offset, uint64_t length);
  // Ends the stream and sends what is held with the gzip trailer of the whole body.
  folio::Status finish();
  // Ends what was deflated on a byte boundary (a sync flush) and sends it, so that blocks
  // can go on with the stream; gives the last 32 KiB of the input, their dictionary.
  folio::Result<std::string> handOver();

  uint32_t crc() const { return crc_; }
  uint64_t size() const { return size_; }

 private:
  folio::Status deflateHeld(int flush);
  folio::Status sendHeld(std::string_view trailer = {});

  http::ResponseWriter& out_;
  RawDeflater deflater_;
  std::unique_ptr<unsigned char[]> held_;   // deflated bytes not yet sent
  std::unique_ptr<unsigned char[]> input_;  // file bytes on their way into the stream
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  folio::Status err_;
};

}  // namespace gziphttp
