#include "http/stack_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "http/limits.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace http {
namespace {

size_t pageSize() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Stacks have a mapping of their own, with a page below them that faults on an overflow
// instead of overwriting whatever lies there.
void* mapStack(size_t size) {
  size_t total = size + pageSize();
  void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  ::mprotect(base, pageSize(), PROT_NONE);
  return static_cast<char*>(base) + pageSize();
}

void unmapStack(void* limit, size_t size) { ::munmap(static_cast<char*>(limit) - pageSize(), size + pageSize()); }

struct Stack {
  void* limit;  // lowest usable address
  size_t size;
};

struct Pool {
  std::vector<Stack> free;
  size_t leastFree = 0;  // the fewest unused stacks since the last sweep

  ~Pool() {
    for (const Stack& s : free) unmapStack(s.limit, s.size);
  }
};

Pool& pool() {
  thread_local Pool p;
  return p;
}

}  // namespace

void PooledStackAllocator::allocate(boost::coroutines::stack_context& ctx, std::size_t size) {
  Pool& p = pool();
  void* limit = nullptr;
  if (!p.free.empty() && p.free.back().size == size) {
    limit = p.free.back().limit;
    p.free.pop_back();
  } else {
    limit = mapStack(size);
  }
  if (p.free.size() < p.leastFree) p.leastFree = p.free.size();
  ctx.size = size;
  ctx.sp = static_cast<char*>(limit) + size;
}

void PooledStackAllocator::deallocate(boost::coroutines::stack_context& ctx) {
  void* limit = static_cast<char*>(ctx.sp) - ctx.size;
#if defined(__SANITIZE_ADDRESS__)
  // Frames unwound by an exception leave their marks; the next coroutine starts clean.
  __asan_unpoison_memory_region(limit, ctx.size);
#endif
  Pool& p = pool();
  if (p.free.size() >= limits::kStacksMostKept) return unmapStack(limit, ctx.size);
  if (p.free.capacity() == p.free.size()) p.free.reserve(p.free.size() < 64 ? 64 : 2 * p.free.size());
  p.free.push_back({limit, ctx.size});
}

void releaseIdleStacks() {
  Pool& p = pool();
  size_t idle = p.leastFree;
  size_t release = idle > limits::kStacksAlwaysKept ? idle - limits::kStacksAlwaysKept : 0;
  // The oldest first: the newest are the ones still warm in the caches.
  for (size_t i = 0; i < release; ++i) unmapStack(p.free[i].limit, p.free[i].size);
  p.free.erase(p.free.begin(), p.free.begin() + static_cast<std::ptrdiff_t>(release));
  if (release > 0 && p.free.empty()) p.free.shrink_to_fit();
  p.leastFree = p.free.size();
}

std::size_t pooledStacks() { return pool().free.size(); }

}  // namespace http
