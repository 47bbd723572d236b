#include "gziphttp/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "gziphttp/crc32.h"
#include "gziphttp/deflate_block.h"
#include "gziphttp/read_at.h"

namespace gziphttp {
namespace {

// Blocks in flight per worker for one writer alone: one being deflated, one ready to follow.
constexpr size_t kBlocksPerWorker = 2;
// The window never shrinks below this, however many writers share the pool.
constexpr size_t kMinWindow = 4;

// Writers alive in the process: they share the pool, so each keeps a share of its blocks in
// flight, which bounds the memory of many large downloads at once.
std::atomic<size_t> liveWriters{0};

}  // namespace

// One block's memory: its data and room for their deflated form. Reused for later blocks
// of the same writer once neither it nor the block after it (which reads its end as its
// dictionary) is in flight.
struct ParallelDeflate::Block {
  explicit Block(size_t capacity)
      : capacity(capacity), memory(new unsigned char[capacity + blockBound(capacity)]) {}

  unsigned char* data() { return memory.get(); }
  unsigned char* out() { return memory.get() + capacity; }
  std::string_view input() const { return {reinterpret_cast<const char*>(memory.get()), dataSize}; }
  std::string_view output() const { return {reinterpret_cast<const char*>(memory.get() + capacity), outSize}; }
  // The last 32 KiB of the input, the dictionary of the block after this one.
  std::string_view tail() const { return input().substr(dataSize - std::min(dataSize, kWindowSize)); }

  const size_t capacity;
  std::unique_ptr<unsigned char[]> memory;
  size_t dataSize = 0;
  size_t outSize = 0;
  bool last = false;
  bool failed = false;
  uint32_t crc = 0;
  bool done = false;  // set by the job, under Completion::mutex
};

// What the jobs share with the writer: they mark their block done and wake the writer if
// it waits. The writer detaches when it goes, so late jobs wake nobody.
struct ParallelDeflate::Completion {
  std::mutex mutex;
  work::Signal* signal = nullptr;
  bool waiting = false;

  void markDone(Block& block) {
    std::lock_guard lock(mutex);
    block.done = true;
    if (waiting && signal) {
      waiting = false;
      signal->notify();
    }
  }
};

ParallelDeflate::ParallelDeflate(http::ResponseWriter& out, work::Yield* yield, work::Pool& pool,
                                 size_t blockSize, std::string_view dictionary)
    : out_(out),
      yield_(yield),
      pool_(pool),
      blockSize_(std::max(blockSize, kWindowSize)),
      signal_(yield ? work::Signal(yield->executor()) : work::Signal()),
      completion_(std::make_shared<Completion>()),
      lane_(pool) {
  completion_->signal = &signal_;
  if (!dictionary.empty()) {
    // The first block reads it as it would read a block before it.
    previous_ = std::make_shared<Block>(dictionary.size());
    std::memcpy(previous_->data(), dictionary.data(), dictionary.size());
    previous_->dataSize = dictionary.size();
  }
  liveWriters.fetch_add(1, std::memory_order_relaxed);
}

ParallelDeflate::~ParallelDeflate() {
  lane_.cancel();
  {
    std::lock_guard lock(completion_->mutex);
    completion_->signal = nullptr;
  }
  liveWriters.fetch_sub(1, std::memory_order_relaxed);
}

// About two blocks per worker when alone, an even share of that when many writers run.
size_t ParallelDeflate::window() const {
  size_t full = kBlocksPerWorker * pool_.size();
  size_t writers = std::max<size_t>(1, liveWriters.load(std::memory_order_relaxed));
  return std::max(std::min(full, kMinWindow), full / writers);
}

// Makes room in the window (sending the oldest blocks), then takes a block to fill.
folio::Status ParallelDeflate::startBlock() {
  while (flight_.size() >= window()) {
    frontDone(true);
    if (auto err = sendFront()) return err;
  }
  if (!spare_.empty()) {
    current_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    current_ = std::make_shared<Block>(blockSize_);
    ++blocks_;
  }
  Block& b = *current_;
  b.dataSize = b.outSize = 0;
  b.last = b.failed = b.done = false;
  return {};
}

void ParallelDeflate::submit(bool last) {
  current_->last = last;
  std::shared_ptr<Block> before = std::exchange(previous_, current_);
  flight_.push_back(std::move(current_));
  lane_.post([block = flight_.back(), before = std::move(before), completion = completion_] {
    std::string_view dictionary = before ? before->tail() : std::string_view();
    auto size = deflateBlock(dictionary, block->input(), block->last, block->out());
    block->failed = !size;
    block->outSize = size ? *size : 0;
    block->crc = crc32(0, block->data(), block->dataSize);
    completion->markDone(*block);
  });
}

// Whether the oldest block in flight is deflated; with wait, waits until it is.
bool ParallelDeflate::frontDone(bool wait) {
  const Block& front = *flight_.front();
  std::unique_lock lock(completion_->mutex);
  while (!front.done) {
    if (!wait) return false;
    completion_->waiting = true;
    lock.unlock();
    if (yield_) {
      signal_.wait(*yield_);
    } else {
      signal_.wait();
    }
    lock.lock();
  }
  return true;
}

// Sends the oldest block, which is done. The block sent before it is no one's dictionary
// any more: its memory is kept for a later block unless the window has shrunk.
folio::Status ParallelDeflate::sendFront() {
  std::shared_ptr<Block> block = std::move(flight_.front());
  flight_.pop_front();
  if (block->failed) {
    err_ = folio::fail("gzip: compressor error");
  } else {
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, block->crc, static_cast<z_off_t>(block->dataSize)));
    size_ += block->dataSize;
    err_ = out_.write(block->output());
  }
  if (err_) {
    lane_.cancel();
    return err_;
  }
  std::shared_ptr<Block> free = std::exchange(lastSent_, std::move(block));
  if (!free) return {};
  if (blocks_ > window() + 2) {
    --blocks_;
  } else {
    spare_.push_back(std::move(free));
  }
  return {};
}

folio::Status ParallelDeflate::sendReady() {
  while (!flight_.empty() && frontDone(false)) {
    if (auto err = sendFront()) return err;
  }
  return {};
}

folio::Status ParallelDeflate::write(std::string_view data) {
  return fill(data.size(), [&](unsigned char* to, size_t n) -> folio::Result<size_t> {
    std::memcpy(to, data.data(), n);
    data.remove_prefix(n);
    return n;
  });
}

folio::Status ParallelDeflate::writeFile(int fd, off_t offset, uint64_t length) {
  return fill(length, [&](unsigned char* to, size_t n) {
    auto got = readAt(fd, offset, to, n);
    if (got) offset += static_cast<off_t>(*got);
    return got;
  });
}

// Fills blocks with length bytes from take(to, n), submitting each as it fills, then sends
// the blocks that are ready. When take gives less (a file that ends early) or fails, the
// filling stops there; what was taken stays in the stream.
folio::Status ParallelDeflate::fill(uint64_t length, const Take& take) {
  if (err_) return err_;
  while (length > 0) {
    if (!current_) {
      if (auto err = startBlock()) return err;
    }
    Block& b = *current_;
    size_t n = static_cast<size_t>(std::min<uint64_t>(blockSize_ - b.dataSize, length));
    auto got = take(b.data() + b.dataSize, n);
    if (!got) return got.status();
    b.dataSize += *got;
    length -= *got;
    if (b.dataSize == blockSize_) submit(false);
    if (*got < n) return folio::fail("unexpected EOF");
  }
  return sendReady();
}

folio::Status ParallelDeflate::finish() {
  if (err_) return err_;
  if (!current_) {
    if (auto err = startBlock()) return err;
  }
  submit(true);
  while (!flight_.empty()) {
    frontDone(true);
    if (auto err = sendFront()) return err;
  }
  return {};
}

}  // namespace gziphttp
