#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "work/budget.h"
#include "work/signal.h"

namespace {
namespace asio = boost::asio;

// Requests are served strictly in the order they came: a small one that would fit waits
// behind a larger one ahead of it, and one give serves every request that then fits.
TEST(Budget, ServesWaitersInTheirOrder) {
  work::Budget budget(10);
  std::vector<std::string> granted;
  ASSERT_EQ(budget.take(6, [] {}), 0u);
  EXPECT_NE(budget.take(6, [&] { granted.push_back("six"); }), 0u);
  EXPECT_NE(budget.take(2, [&] { granted.push_back("two"); }), 0u);
  EXPECT_FALSE(budget.tryTake(1)) << "nobody goes ahead of the queue";
  EXPECT_EQ(budget.waiting(), 2u);

  budget.give(6);
  EXPECT_EQ(granted, (std::vector<std::string>{"six", "two"}));
  EXPECT_EQ(budget.used(), 8);
  EXPECT_TRUE(budget.tryTake(2));
  EXPECT_FALSE(budget.tryTake(1)) << "full";
}

// A request larger than the whole budget is charged the whole budget: it waits until
// nothing else is held, then runs alone.
TEST(Budget, ARequestLargerThanTheBudgetRunsAlone) {
  work::Budget budget(10);
  EXPECT_EQ(budget.charge(25), 10);
  ASSERT_EQ(budget.take(3, [] {}), 0u);
  bool bigGranted = false, smallGranted = false;
  budget.take(25, [&] { bigGranted = true; });
  budget.take(1, [&] { smallGranted = true; });
  EXPECT_FALSE(bigGranted);
  budget.give(3);
  EXPECT_TRUE(bigGranted);
  EXPECT_FALSE(smallGranted);
  EXPECT_EQ(budget.used(), 10);
  budget.give(10);
  EXPECT_TRUE(smallGranted);
}

// A waiter that leaves lets the ones behind it go when they fit; one that was granted
// meanwhile is told so, and holds its share.
TEST(Budget, WithdrawingFromTheQueue) {
  work::Budget budget(10);
  ASSERT_EQ(budget.take(5, [] {}), 0u);
  bool smallGranted = false;
  uint64_t big = budget.take(8, [] {});
  budget.take(4, [&] { smallGranted = true; });
  EXPECT_TRUE(budget.withdraw(big));
  EXPECT_TRUE(smallGranted);
  EXPECT_EQ(budget.used(), 9);

  uint64_t later = budget.take(3, [] {});
  budget.give(4);
  EXPECT_FALSE(budget.withdraw(later)) << "granted already";
  EXPECT_EQ(budget.used(), 8);
}

// A lease grows only while the budget has room, gives back part or all of its share, and
// hands its share on when moved.
TEST(Budget, LeasesHoldTheirShareUntilTheyEnd) {
  work::Budget budget(100);
  {
    work::Lease a(budget);
    work::Lease b(budget);
    ASSERT_TRUE(a.tryGrow(30));
    ASSERT_TRUE(b.tryGrow(50));
    EXPECT_FALSE(b.tryGrow(21));
    EXPECT_EQ(b.amount(), 50);
    b.shrink(45);
    work::Lease moved = std::move(a);
    EXPECT_EQ(a.amount(), 0);
    EXPECT_EQ(moved.amount(), 30);
    EXPECT_EQ(budget.used(), 35);
  }
  EXPECT_EQ(budget.used(), 0);
}

// A coroutine that waits for its share leaves its I/O thread free: a third coroutine on the
// same single thread runs meanwhile and ends the lease that was in the way.
TEST(Budget, ACoroutineWaitsWithoutHoldingItsThread) {
  asio::io_context io(1);
  work::Budget budget(10);
  std::vector<std::string> events;
  work::Lease first;
  asio::spawn(io, [&](asio::yield_context context) {
    work::Yield yield{context};
    first = work::reserve(budget, 8, &yield);
    events.push_back("first has 8");
  });
  asio::spawn(io, [&](asio::yield_context context) {
    work::Yield yield{context};
    work::Lease second = work::reserve(budget, 30, &yield);
    events.push_back("second has " + std::to_string(second.amount()));
  });
  asio::spawn(io, [&](asio::yield_context) {
    events.push_back("third runs");
    first.reset();
  });
  io.run();
  EXPECT_EQ(events, (std::vector<std::string>{"first has 8", "third runs", "second has 10"}));
  EXPECT_EQ(budget.used(), 0);
}

// A coroutine destroyed while it waits (its io_context goes away) gives its place back.
TEST(Budget, AWaiterThatIsUnwoundLeavesTheQueue) {
#if defined(__SANITIZE_ADDRESS__)
  // The unwinding throws on the coroutine's own stack, which AddressSanitizer cannot follow
  // (it reports its own bookkeeping there as an overflow).
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  work::Budget budget(10);
  work::Lease held(budget);
  ASSERT_TRUE(held.tryGrow(10));
  {
    asio::io_context io(1);
    asio::spawn(io, [&](asio::yield_context context) {
      work::Yield yield{context};
      work::Lease never = work::reserve(budget, 5, &yield);
      ADD_FAILURE() << "granted while the budget was full";
    });
    io.run_one();
    EXPECT_EQ(budget.waiting(), 1u);
  }
  EXPECT_EQ(budget.waiting(), 0u);
  held.reset();
  EXPECT_EQ(budget.used(), 0);
}

}  // namespace
