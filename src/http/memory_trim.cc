#include "http/memory_trim.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

namespace http {
namespace {

std::atomic<long> live{0};
std::atomic<long> peak{0};

// Below this many connections gone, what a trim would give back is not worth its pause.
constexpr long kWorthTrimming = 64;

}  // namespace

void noteConnectionOpened() {
  long now = live.fetch_add(1, std::memory_order_relaxed) + 1;
  long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void noteConnectionClosed() { live.fetch_sub(1, std::memory_order_relaxed); }

bool connectionsFell() {
  long now = live.load(std::memory_order_relaxed);
  long top = peak.load(std::memory_order_relaxed);
  if (top - now < kWorthTrimming || now > top / 2) return false;
  peak.store(now, std::memory_order_relaxed);
  return true;
}

void trimProcessMemory() { malloc_trim(0); }

// glibc trims the top of a thread's arena only when a large block is freed there; small
// frees (connections, buffers) never do. This frees one such block.
void trimThreadMemory() {
  constexpr size_t kLargeBlock = 64 * 1024 + 64;  // freeing this much consolidates and trims
  void* block = std::malloc(kLargeBlock);
  std::free(block);
}

void keepLargeBuffersOutOfTheHeap() {
  constexpr int kLarge = 1024 * 1024;  // above coroutine stacks and I/O buffers
  mallopt(M_MMAP_THRESHOLD, kLarge);
}

}  // namespace http
