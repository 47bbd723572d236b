// The per-thread pool of coroutine stacks: a stack given back is the next one taken, and a
// sweep gives back to the system only what stayed unused since the last one.
#include <gtest/gtest.h>

#include <vector>

#include "http/stack_pool.h"

namespace {

using boost::coroutines::stack_context;

constexpr size_t kSize = 64 * 1024;

TEST(StackPool, ReusesStacksAndSweepsOnlyTheUnused) {
  http::PooledStackAllocator alloc;
  http::releaseIdleStacks();  // what servers of earlier tests left on this thread
  http::releaseIdleStacks();
  size_t kept = http::pooledStacks();
  std::vector<stack_context> taken(40);
  for (auto& s : taken) alloc.allocate(s, kSize);
  static_cast<char*>(taken[0].sp)[-1] = 1;  // usable up to its top
  void* last = taken.back().sp;
  for (auto& s : taken) alloc.deallocate(s);
  EXPECT_EQ(http::pooledStacks(), kept + 40);
  stack_context again;
  alloc.allocate(again, kSize);
  EXPECT_EQ(again.sp, last) << "the stack given back last is taken first";
  alloc.deallocate(again);

  http::releaseIdleStacks();  // they were in use since the last sweep: all stay
  EXPECT_EQ(http::pooledStacks(), kept + 40);
  http::releaseIdleStacks();  // unused for a whole period: all but a few go
  EXPECT_LT(http::pooledStacks(), 40u);
  EXPECT_GT(http::pooledStacks(), 0u);
}

}  // namespace
