#pragma once
// Stacks for the coroutines that serve requests, kept per I/O thread and reused: taking one
// costs no allocation, no system call and no page fault once the thread has warmed up.
// What a burst left unused goes back to the system at the next sweep, never on a free.
#include <cstddef>

#include <boost/coroutine/stack_context.hpp>

namespace http {

// The stack allocator the request coroutines are made with (Boost.Coroutine's concept).
struct PooledStackAllocator {
  void allocate(boost::coroutines::stack_context& ctx, std::size_t size);
  void deallocate(boost::coroutines::stack_context& ctx);
};

// Gives back the calling thread's stacks that stayed unused since its last sweep, beyond a
// few kept for the next requests. Call about once a second on every I/O thread.
void releaseIdleStacks();

// Stacks the calling thread holds unused (for tests).
std::size_t pooledStacks();

}  // namespace http
