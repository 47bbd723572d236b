#pragma once
// Deflate as response bodies use it (level 6, a 32 KiB window, no wrapper: the gzip header
// and trailer are written apart), and one block of a body deflated on its own.
#include <zlib.h>

#include <cstddef>
#include <string_view>

#include "text/error.h"

namespace gziphttp {

// How far back deflate looks: a block primed with this much of the input before it
// compresses as well as if it were in the middle of one stream.
constexpr size_t kWindowSize = 32 * 1024;

// A raw deflate stream at the bodies' level and memory settings; ended when destroyed.
class RawDeflater {
 public:
  RawDeflater();
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  // False when zlib could not set it up (out of memory).
  bool ok() const { return ok_; }
  z_stream& stream() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// The most bytes that deflateBlock can make of n bytes of data.
size_t blockBound(size_t n);

// Deflates data as the continuation of a stream whose input so far ended with dictionary
// (at most kWindowSize bytes; empty for the first block). The block ends on a byte boundary
// (a sync flush) so that the next one can follow it, or, when last, ends the stream. Writes
// into out, which holds blockBound(data.size()) bytes, and gives the bytes written. Uses a
// deflate stream kept by the calling thread.
folio::Result<size_t> deflateBlock(std::string_view dictionary, std::string_view data, bool last,
                                   unsigned char* out);

}  // namespace gziphttp
