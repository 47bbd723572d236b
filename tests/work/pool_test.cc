#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "work/offload.h"
#include "work/pool.h"
#include "work/signal.h"

namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Pool, RunsJobsInOrderAndFinishesTheQueueBeforeJoining) {
  std::vector<int> order;
  {
    work::Pool pool(1);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    pool.post([opened] { opened.wait(); });  // holds the only thread while the rest queue
    for (int i = 0; i < 100; ++i) pool.post([&order, i] { order.push_back(i); });
    EXPECT_GE(pool.pending(), 100u);
    gate.set_value();
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// Each lane takes one turn among the jobs posted on their own: a lane with many jobs queued
// lets the others through after each of its jobs.
TEST(Lane, JobsOfDifferentLanesTakeTurns) {
  std::vector<std::string> order;
  {
    work::Pool pool(1);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    pool.post([opened] { opened.wait(); });
    work::Lane a(pool), b(pool);
    auto note = [&order](std::string name) { return [&order, name] { order.push_back(name); }; };
    for (int i = 1; i <= 4; ++i) a.post(note("a" + std::to_string(i)));
    pool.post(note("x"));
    for (int i = 1; i <= 2; ++i) b.post(note("b" + std::to_string(i)));
    pool.post(note("y"));
    EXPECT_EQ(pool.pending(), 9u);
    gate.set_value();
    while (pool.pending() > 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "x", "b1", "y", "a2", "b2", "a3", "a4"}));
}

// Cancelling drops what is queued at once (and what it holds); the running job ends on its own.
TEST(Lane, CancelDropsQueuedJobsAndLetsTheRunningOneFinish) {
  work::Pool pool(1);
  std::promise<void> gate, started;
  auto opened = gate.get_future().share();
  auto held = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  {
    work::Lane lane(pool);
    lane.post([&, opened] {
      started.set_value();
      opened.wait();
      ++ran;
    });
    for (int i = 0; i < 10; ++i) lane.post([&ran, held] { ++ran; });
    started.get_future().wait();
    EXPECT_EQ(pool.pending(), 11u);
    lane.cancel();
    EXPECT_EQ(pool.pending(), 1u);
    EXPECT_EQ(held.use_count(), 1);
    lane.post([&ran, held] { ++ran; });
  }  // destroying the lane drops the job posted after the cancel
  EXPECT_EQ(pool.pending(), 1u);
  gate.set_value();
  while (pool.pending() > 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(Offload, WithoutACoroutineRunsOnTheCallingThread) {
  auto caller = std::this_thread::get_id();
  EXPECT_EQ(work::offload(nullptr, [&] { return std::this_thread::get_id(); }), caller);
  EXPECT_THROW(work::offload(nullptr, [] { throw std::runtime_error("x"); }), std::runtime_error);
}

// While one coroutine waits for its job, a second one on the same single I/O thread runs:
// the job needs the second coroutine to finish, so a blocked thread would never end it.
TEST(Offload, TheIoThreadServesOthersWhileTheJobRuns) {
  asio::io_context io(1);
  std::promise<void> released;
  auto release = released.get_future().share();
  std::string got;
  std::thread::id jobThread, ioThread;
  asio::spawn(io, [&](asio::yield_context context) {
    work::Yield yield{context};
    got = work::offload(&yield, [&] {
      jobThread = std::this_thread::get_id();
      return release.wait_for(30s) == std::future_status::ready ? std::string("done") : std::string("stuck");
    });
  });
  asio::spawn(io, [&](asio::yield_context) {
    ioThread = std::this_thread::get_id();
    released.set_value();
  });
  io.run();
  EXPECT_EQ(got, "done");
  EXPECT_NE(jobThread, ioThread);
}

TEST(Offload, PassesAnExceptionBackToTheCoroutine) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer does not follow the switch to a coroutine's stack, so what an exception
  // unwinds there can leave poison that it later reports as an error of its own.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  asio::io_context io(1);
  bool caught = false;
  asio::spawn(io, [&](asio::yield_context context) {
    work::Yield yield{context};
    try {
      work::offload(&yield, [] { throw std::runtime_error("in the job"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "in the job";
    }
  });
  io.run();
  EXPECT_TRUE(caught);
}

// A notification that comes before the wait is kept; one wait consumes all before it; a
// stale wake-up from an earlier notification does not end a later wait on its own.
TEST(Signal, KeepsEarlyNotificationsAndConsumesThemOnce) {
  asio::io_context io(1);
  work::Signal signal(io.get_executor());
  std::atomic<int> phase{0};
  std::vector<int> seen;
  std::thread notifier;
  asio::spawn(io, [&](asio::yield_context context) {
    work::Yield yield{context};
    signal.notify();
    signal.notify();
    signal.wait(yield);  // returns at once
    seen.push_back(1);
    notifier = std::thread([&] {
      while (phase.load() == 0) std::this_thread::yield();
      signal.notify();
    });
    phase = 1;
    signal.wait(yield);  // only the thread's notification ends it
    seen.push_back(2);
  });
  io.run();
  notifier.join();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(Signal, BlocksAThreadWithoutAnExecutor) {
  work::Signal signal;
  std::thread notifier([&] { signal.notify(); });
  signal.wait();
  notifier.join();
  SUCCEED();
}

// Workers yield the CPU to the I/O threads: they run nicer than the process.
TEST(Pool, WorkersRunNicerThanTheProcess) {
  errno = 0;
  const int process = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  std::promise<int> seen;
  {
    work::Pool pool(1);
    pool.post([&] { seen.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))); });
  }
  EXPECT_EQ(seen.get_future().get(), std::min(process + 10, 19));
}

TEST(Pool, SharedHasOneThreadPerUsableCore) {
  EXPECT_EQ(work::shared().size(), work::usableCores());
  EXPECT_GE(work::usableCores(), 1u);
}

}  // namespace
