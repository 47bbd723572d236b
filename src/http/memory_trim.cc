#include "http/memory_trim.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "work/pool.h"

namespace http {
namespace {

std::atomic<long> live{0};
std::atomic<long> peak{0};
std::atomic<size_t> leastFree{0};  // the least free memory the allocator held since the last trim
std::atomic<bool> poolWasBusy{false};  // the worker pool had work when last looked at

// Below this many connections gone, what a trim would give back is not worth its pause.
constexpr long kWorthTrimming = 64;
// Free memory the allocator may pile up beyond the least it held since the last trim before
// a trim is due without connections falling (a burst of large requests on few connections).
constexpr size_t kPiledUp = 8u << 20;
// Above coroutine stacks and I/O buffers: larger buffers get mappings of their own.
constexpr int kLarge = 1 << 20;
// Trims happen only deliberately; this keeps frees from trimming on their own.
constexpr int kNeverTrim = 1 << 30;
// While a deliberate trim runs: the allocator's default, so that a thread's free top goes.
constexpr int kTrimDuringSweep = 128 * 1024;

size_t allocatorFreeBytes() { return mallinfo2().fordblks; }

}  // namespace

void noteConnectionOpened() {
  long now = live.fetch_add(1, std::memory_order_relaxed) + 1;
  long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void noteConnectionClosed() { live.fetch_sub(1, std::memory_order_relaxed); }

bool trimIsDue() {
  long now = live.load(std::memory_order_relaxed);
  long top = peak.load(std::memory_order_relaxed);
  if (top - now >= kWorthTrimming && now <= top / 2) {
    peak.store(now, std::memory_order_relaxed);
    return true;
  }
  // A burst of heavy work (pages, listings, compression) has just ended: what the workers'
  // arenas took goes back now. A trim that ran during the burst found that memory in use and
  // left the free level it saw as the baseline, so the test below would not see it.
  bool busy = work::shared().pending() > 0;
  if (!busy && poolWasBusy.exchange(false, std::memory_order_relaxed)) return true;
  if (busy) poolWasBusy.store(true, std::memory_order_relaxed);
  size_t free = allocatorFreeBytes();
  size_t least = leastFree.load(std::memory_order_relaxed);
  if (free < least) leastFree.store(least = free, std::memory_order_relaxed);
  return free > least + kPiledUp;
}

void beginTrim() {
  mallopt(M_TRIM_THRESHOLD, kTrimDuringSweep);
  malloc_trim(0);
}

// glibc trims the top of a thread's arena only when a large block is freed there; small
// frees (connections, buffers) never do. This frees one such block.
void trimThreadMemory() {
  constexpr size_t kLargeBlock = 64 * 1024 + 64;  // freeing this much consolidates and trims
  void* block = std::malloc(kLargeBlock);
  asm volatile("" : : "r"(block) : "memory");  // a malloc and free the compiler may not drop as a pair
  std::free(block);
}

void trimWorkerMemory(std::function<void()> done) {
  // Each job waits a moment for the others to start, so that idle threads take one each
  // rather than one of them taking several; a busy thread leaves its arena for next time.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable all;
    size_t arrived = 0;
  };
  work::Pool& pool = work::shared();
  auto meeting = std::make_shared<Meeting>();
  size_t n = pool.size();
  for (size_t i = 0; i < n; ++i) {
    pool.post([meeting, n, done] {
      trimThreadMemory();
      {
        std::unique_lock lock(meeting->mutex);
        if (++meeting->arrived == n) meeting->all.notify_all();
        meeting->all.wait_for(lock, std::chrono::milliseconds(10), [&] { return meeting->arrived == n; });
      }
      done();
    });
  }
}

void endTrim() {
  mallopt(M_TRIM_THRESHOLD, kNeverTrim);
  leastFree.store(allocatorFreeBytes(), std::memory_order_relaxed);
}

void keepLargeBuffersOutOfTheHeap() {
  mallopt(M_MMAP_THRESHOLD, kLarge);
  mallopt(M_TRIM_THRESHOLD, kNeverTrim);
}

}  // namespace http
