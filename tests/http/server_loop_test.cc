// The server loop seen from the wire, with short time-outs: clients that hold a connection
// without moving lose it, a graceful stop lets requests in flight finish, and at the
// descriptor limit idle connections make room for new clients.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "support/descriptors.h"
#include "support/loopback.h"
#include "work/offload.h"

namespace {

using namespace std::chrono_literals;
using support::Client;
using support::RunningServer;

using Writer = http::ResponseWriter;
using Request = http::Request;

// A flag the test raises to let a handler go on.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return open; });
  }
};

void hello(Writer& w, Request&) {
  w.write("hello");
}

// 8 MiB in writes of 64 KiB, more than the socket buffers hold; the first failed write ends it.
folio::Status writeBig(Writer& w) {
  std::string piece(64 * 1024, 'b');
  for (int i = 0; i < 128; ++i)
    if (auto err = w.write(piece)) return err;
  return {};
}

http::ServerOptions shortTimeouts() {
  http::ServerOptions o;
  o.threads = 1;
  o.timeouts.head = 200ms;
  o.timeouts.idle = 300ms;
  o.timeouts.progress = 200ms;
  o.timeouts.stopGrace = 5s;
  return o;
}

// What the server's threads do next (a handler learning of a failure, run() returning),
// polled for at most 5 s.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(20ms);
  return done();
}

bool answered(Client& c, const std::string& target = "/hello") {
  c.send("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = c.read();
  return r && r->status == 200;
}

TEST(ServerTimeouts, IdleAndSilentConnectionsAreClosed) {
  RunningServer server(hello, shortTimeouts());
  Client keepAlive(server.port()), silent(server.port());
  ASSERT_TRUE(answered(keepAlive));
  EXPECT_TRUE(keepAlive.closedByPeer());
  EXPECT_TRUE(silent.closedByPeer()) << "a connection that never sends a request";
  Client fresh(server.port());
  EXPECT_TRUE(answered(fresh)) << "the server goes on";
}

// A head is timed from its first byte: a client that sends one byte now and then never
// finishes it.
TEST(ServerTimeouts, HeadMustArriveWhole) {
  RunningServer server(hello, shortTimeouts());
  Client drip(server.port());
  std::string head = "GET /hello HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(200, 'x');
  size_t sent = 0;
  while (sent < head.size() && drip.send(head.substr(sent, 1))) {
    ++sent;
    if (!drip.more(20) && drip.ended()) break;
  }
  EXPECT_LT(sent, head.size()) << "the head was cut before its end";
  EXPECT_TRUE(drip.closedByPeer());
  EXPECT_EQ(drip.pending(), "") << "no answer to half a head";
}

TEST(ServerTimeouts, StalledBodyAndStalledReaderEndTheirConnection) {
  std::atomic<bool> writeFailed{false}, readFailed{false};
  RunningServer server(
      [&](Writer& w, Request& r) {
        if (r.url.path == "/upload") {  // reads the whole body
          char buf[4096];
          for (;;) {
            auto got = r.body->read(buf, sizeof buf);
            if (!got) {
              readFailed = true;
              return;
            }
            if (*got == 0) break;
          }
          w.write("stored");
        } else if (r.url.path == "/big") {
          if (writeBig(w)) writeFailed = true;
        } else {
          w.write("hello");
        }
      },
      shortTimeouts());
  Client upload(server.port());
  upload.send("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'u'));
  EXPECT_TRUE(upload.closedByPeer());
  EXPECT_TRUE(eventually([&] { return readFailed.load(); })) << "the handler's read fails";

  Client reader(server.port());
  ::setsockopt(reader.fd(), SOL_SOCKET, SO_RCVBUF, "\0\x10\0\0", 4);
  reader.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");  // and never read
  EXPECT_TRUE(eventually([&] { return writeFailed.load(); })) << "the handler's write fails";
  Client fresh(server.port());
  EXPECT_TRUE(answered(fresh));
}

// The graceful stop: the download in progress completes, an idle connection is closed, no
// new connection is taken, and run() returns.
TEST(ServerStop, RequestsInFlightFinish) {
  RunningServer server(
      [](Writer& w, Request& r) {
        if (r.url.path == "/big")
          (void)writeBig(w);
        else
          w.write("hello");
      },
      shortTimeouts());
  Client idle(server.port()), downloading(server.port());
  ASSERT_TRUE(answered(idle));
  downloading.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(downloading.more());  // the response has begun
  server.server().shutdown();
  EXPECT_TRUE(idle.closedByPeer());
  auto r = downloading.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 128u * 64 * 1024);
  EXPECT_EQ(r->header("Connection"), "");
  EXPECT_TRUE(eventually([&] { return server.ended(); }));
  Client late(server.port());
  EXPECT_FALSE(late.connected() && answered(late));
}

// Past the grace time the connections are closed, but a coroutine waiting for a worker job
// keeps the server until the job has run: its frame and its thread's context are in use.
TEST(ServerStop, WaitsForWorkerJobsPastTheGraceTime) {
  auto options = shortTimeouts();
  options.timeouts.stopGrace = 100ms;
  Gate gate;
  std::atomic<int> jobsDone{0};
  {
    // Waits on the worker pool for the gate.
    RunningServer server(
        [&](Writer& w, Request& r) {
          work::offload(r.yield, [&] {
            gate.pass();
            ++jobsDone;
          });
          w.write("job done");
        },
        options);
    Client waiting(server.port());
    waiting.send("GET /job HTTP/1.1\r\nHost: t\r\n\r\n");
    while (work::shared().pending() == 0) std::this_thread::sleep_for(1ms);
    server.server().shutdown();
    EXPECT_TRUE(waiting.closedByPeer());
    EXPECT_FALSE(server.ended());
    gate.release();
    EXPECT_TRUE(eventually([&] { return server.ended(); }));
  }
  EXPECT_EQ(jobsDone, 1);
}

// Out of descriptors, the longest-idle keep-alive connection is closed to take the new
// client; the limit stays in force.
TEST(ServerLimit, IdleConnectionsMakeRoomAtTheDescriptorLimit) {
  RunningServer server(hello, shortTimeouts().threads);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 2 * http::limits::kEvictBatch; ++i) {
    idle.push_back(std::make_unique<Client>(server.port()));
    ASSERT_TRUE(answered(*idle.back()));
  }
  support::ScarceDescriptors scarce(1);  // room for the new client's socket alone
  ASSERT_TRUE(scarce.ok());
  Client fresh(server.port());
  bool ok = fresh.connected() && answered(fresh);
  scarce.restore();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(idle.front()->closedByPeer()) << "the longest-idle connection made room";
  EXPECT_TRUE(answered(*idle.back())) << "the most recent one is still served";
}

}  // namespace
