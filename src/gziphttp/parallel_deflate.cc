#include "gziphttp/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "gziphttp/deflate_block.h"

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

// One block's memory: the dictionary (the end of the previous block), the data and room for
// its deflated form. Reused for later blocks of the same writer.
struct ParallelDeflate::Block {
  explicit Block(size_t capacity)
      : capacity(capacity),
        memory(new unsigned char[kWindowSize + capacity + blockBound(capacity)]) {}

  unsigned char* data() { return memory.get() + kWindowSize; }
  unsigned char* out() { return memory.get() + kWindowSize + capacity; }
  std::string_view view(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }
  std::string_view dictionary() { return view(data() - dictSize, dictSize); }
  std::string_view input() { return view(data(), dataSize); }
  std::string_view output() { return view(out(), outSize); }

  const size_t capacity;
  std::unique_ptr<unsigned char[]> memory;
  size_t dictSize = 0;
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
                                 size_t blockSize)
    : out_(out),
      yield_(yield),
      pool_(pool),
      blockSize_(std::max(blockSize, kWindowSize)),
      signal_(yield ? work::Signal(yield->executor()) : work::Signal()),
      completion_(std::make_shared<Completion>()),
      lane_(pool) {
  completion_->signal = &signal_;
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

// Makes room in the window (sending the oldest blocks), then takes a block to fill, primed
// with the end of the one before.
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
  b.dictSize = 0;
  if (previous_) {
    // The previous block may be this very one, reused: its data lies after the dictionary.
    b.dictSize = std::min(kWindowSize, previous_->dataSize);
    std::memmove(b.data() - b.dictSize, previous_->data() + previous_->dataSize - b.dictSize, b.dictSize);
  }
  b.dataSize = b.outSize = 0;
  b.last = b.failed = b.done = false;
  return {};
}

void ParallelDeflate::submit(bool last) {
  current_->last = last;
  previous_ = current_;
  flight_.push_back(std::move(current_));
  lane_.post([block = flight_.back(), completion = completion_] {
    auto size = deflateBlock(block->dictionary(), block->input(), block->last, block->out());
    block->failed = !size;
    block->outSize = size ? *size : 0;
    block->crc = static_cast<uint32_t>(crc32_z(0, block->data(), block->dataSize));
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

// Sends the oldest block, which is done, and keeps its memory for a later one unless the
// window has shrunk.
folio::Status ParallelDeflate::sendFront() {
  std::shared_ptr<Block> block = std::move(flight_.front());
  flight_.pop_front();
  if (block->failed) {
    err_ = folio::fail("gzip: compressor error");
  } else {
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, block->crc, static_cast<z_off_t>(block->dataSize)));
    err_ = out_.write(block->output());
  }
  if (err_) {
    lane_.cancel();
    return err_;
  }
  if (blocks_ > window() + 1) {
    --blocks_;
  } else {
    spare_.push_back(std::move(block));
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
  if (err_) return err_;
  while (!data.empty()) {
    if (!current_) {
      if (auto err = startBlock()) return err;
    }
    Block& b = *current_;
    size_t n = std::min(blockSize_ - b.dataSize, data.size());
    std::memcpy(b.data() + b.dataSize, data.data(), n);
    b.dataSize += n;
    data.remove_prefix(n);
    if (b.dataSize == blockSize_) submit(false);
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
