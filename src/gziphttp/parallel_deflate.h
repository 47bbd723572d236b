#pragma once
// A large body deflated in blocks on the worker pool: each block primed with the 32 KiB
// before it, the blocks sent in order as one deflate stream. At most a window of blocks is in
// flight, so memory stays bounded and a slow client holds back only its own compression.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "http/response_writer.h"
#include "text/error.h"
#include "work/pool.h"
#include "work/signal.h"

namespace gziphttp {

class ParallelDeflate {
 public:
  // Deflates blocks of blockSize bytes (at least the deflate window) on pool and writes
  // them to out. Waits for the pool in yield's coroutine, whose I/O thread goes on serving
  // others meanwhile, or (yield null) on the calling thread. dictionary: the end (up to 32
  // KiB) of the input that the stream so far, ended on a byte boundary, was made of; empty
  // when the blocks start the stream.
  ParallelDeflate(http::ResponseWriter& out, work::Yield* yield, work::Pool& pool, size_t blockSize,
                  std::string_view dictionary = {});
  // Drops the blocks not yet started; those running end on their own and free what they hold.
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Takes a copy of data; sends the blocks that are ready. The first error of out (or of
  // the compressor) is returned now and by every later call.
  folio::Status write(std::string_view data);
  // Reads length bytes of fd from offset straight into the blocks, as write would take them.
  // A read error (or a file that ends early) is returned without ending the stream: what
  // was read stays in it.
  folio::Status writeFile(int fd, off_t offset, uint64_t length);
  // Deflates what is left as the block that ends the stream and sends all blocks.
  folio::Status finish();
  // The CRC-32 and length of the input whose blocks have been sent (all of it after finish),
  // the dictionary not counted.
  uint32_t crc() const { return crc_; }
  uint64_t size() const { return size_; }

 private:
  struct Block;
  struct Completion;

  size_t window() const;
  using Take = std::function<folio::Result<size_t>(unsigned char* to, size_t n)>;
  folio::Status fill(uint64_t length, const Take& take);
  folio::Status startBlock();
  void submit(bool last);
  bool frontDone(bool wait);
  folio::Status sendFront();
  folio::Status sendReady();

  http::ResponseWriter& out_;
  work::Yield* yield_;
  work::Pool& pool_;
  size_t blockSize_;
  work::Signal signal_;
  std::shared_ptr<Completion> completion_;
  std::deque<std::shared_ptr<Block>> flight_;  // submitted, in stream order
  std::vector<std::shared_ptr<Block>> spare_;  // sent, ready for reuse
  std::shared_ptr<Block> current_;             // being filled
  std::shared_ptr<Block> previous_;            // the last submitted: the next one's dictionary
  std::shared_ptr<Block> lastSent_;            // the dictionary of the oldest in flight
  size_t blocks_ = 0;                          // blocks this writer holds, in any of the above
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  folio::Status err_;
  work::Lane lane_;  // last: destroyed first, dropping queued jobs before the rest goes
};

}  // namespace gziphttp
