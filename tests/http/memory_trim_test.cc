// When a deliberate trim is due: after a burst of work on the worker pool has ended, even
// when a trim during the burst left the free level it saw as its baseline.
#include <gtest/gtest.h>

#include <future>

#include "http/memory_trim.h"
#include "work/pool.h"

namespace {

TEST(MemoryTrim, DueOnceWhenABurstOfWorkerJobsEnds) {
  http::endTrim();  // the free level now is the baseline
  work::shared().waitUntilIdle();
  http::trimIsDue();
  EXPECT_FALSE(http::trimIsDue()) << "nothing happened since the baseline";

  std::promise<void> release;
  auto released = release.get_future().share();
  work::shared().post([released] { released.wait(); });
  EXPECT_FALSE(http::trimIsDue()) << "not while the work goes on";
  release.set_value();
  work::shared().waitUntilIdle();
  EXPECT_TRUE(http::trimIsDue()) << "the burst is over";
  EXPECT_FALSE(http::trimIsDue()) << "and due once only";
}

}  // namespace
