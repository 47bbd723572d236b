// The per-thread connection set with a clock the test moves: which waits end when, and
// which connections make room first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/connection_set.h"

namespace {

using namespace std::chrono_literals;
using http::ConnectionSet;
using http::Waiting;

struct Fake : http::TrackedConnection {
  Fake(std::string n, std::vector<std::string>& log) : name(std::move(n)), closed(log) {}
  void expire() override { closed.push_back(name); }
  std::string name;
  std::vector<std::string>& closed;
};

http::Timeouts shortTimeouts() {
  http::Timeouts t;
  t.head = 10s;
  t.idle = 20s;
  t.progress = 5s;
  return t;
}

class ConnectionSetTest : public ::testing::Test {
 protected:
  ConnectionSet::Clock::time_point start{std::chrono::hours(1)};
  std::vector<std::string> closed;
  ConnectionSet set{shortTimeouts(), start};
};

TEST_F(ConnectionSetTest, EachKindOfWaitEndsAfterItsOwnTimeout) {
  Fake idle("idle", closed), head("head", closed), body("body", closed), busy("busy", closed);
  for (Fake* c : {&idle, &head, &body, &busy}) set.add(*c);
  set.wait(idle, Waiting::Request);
  set.wait(head, Waiting::Head);
  set.wait(body, Waiting::Progress);
  EXPECT_EQ(set.sweep(start + 4s), 0u);
  EXPECT_EQ(set.sweep(start + 5s), 1u);
  EXPECT_EQ(closed, std::vector<std::string>{"body"});
  set.sweep(start + 10s);
  EXPECT_EQ(closed.back(), "head");
  set.sweep(start + 19s);
  EXPECT_EQ(closed.size(), 2u);
  set.sweep(start + 20s);
  EXPECT_EQ(closed.back(), "idle");
  set.sweep(start + 1000s);
  EXPECT_EQ(closed.size(), 3u) << "a connection being served has no time-out";
  EXPECT_EQ(set.size(), 4u) << "expired connections stay in the set until they are gone";
  for (Fake* c : {&idle, &head, &body, &busy}) set.remove(*c);
  EXPECT_EQ(set.size(), 0u);
}

// A wait of the same kind goes on (a head arriving in pieces is timed from its first
// byte); another kind starts anew, and a wait that ended in time leaves no time-out.
TEST_F(ConnectionSetTest, WaitsAreTimedFromTheirStart) {
  Fake slow("slow", closed), quick("quick", closed);
  set.add(slow);
  set.add(quick);
  set.wait(slow, Waiting::Head);
  set.wait(quick, Waiting::Progress);
  set.sweep(start + 4s);
  set.wait(slow, Waiting::Head);   // more bytes of the same head
  set.wait(quick, Waiting::None);  // the client took what was sent
  set.wait(quick, Waiting::Progress);
  set.sweep(start + 8s);
  EXPECT_TRUE(closed.empty()) << "quick waits anew since 4s";
  set.sweep(start + 9s);
  EXPECT_EQ(closed, std::vector<std::string>{"quick"});
  set.sweep(start + 10s);
  EXPECT_EQ(closed, (std::vector<std::string>{"quick", "slow"}));
  set.remove(slow);
  set.remove(quick);
}

// Room at the descriptor limit comes from the connections that waited longest for a
// request; those in the middle of one are left alone.
TEST_F(ConnectionSetTest, LongestIdleMakeRoomFirst) {
  std::vector<std::unique_ptr<Fake>> conns;
  for (int i = 0; i < 5; ++i) {
    conns.push_back(std::make_unique<Fake>("c" + std::to_string(i), closed));
    set.add(*conns.back());
  }
  set.wait(*conns[2], Waiting::Request);
  set.sweep(start + 1s);
  set.wait(*conns[0], Waiting::Request);
  set.wait(*conns[1], Waiting::Head);
  set.wait(*conns[4], Waiting::Request);
  EXPECT_EQ(set.closeIdle(2), 2u);
  EXPECT_EQ(closed, (std::vector<std::string>{"c2", "c0"}));
  EXPECT_EQ(set.closeIdle(5), 1u);
  EXPECT_EQ(closed.back(), "c4");
  EXPECT_EQ(set.closeIdle(5), 0u);
  set.closeAll();
  EXPECT_EQ(closed.size(), 3u + 5u);
  for (auto& c : conns) set.remove(*c);
}

}  // namespace
