// Large compressed downloads through the server: the file handler behind the gzip stage,
// a client on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "gzip_support.h"
#include "gziphttp/gzip_response_writer.h"
#include "http/file_server.h"
#include "support/loopback.h"
#include "support/temp_tree.h"
#include "work/pool.h"

namespace {

using gziptest::gunzip;
using namespace std::chrono_literals;

constexpr size_t kMiB = 1024 * 1024;

// 100 MiB in 1 MiB pieces, text and noise in turns, each piece its own.
const std::string& bigContent() {
  static const std::string content = [] {
    std::string s;
    s.reserve(100 * kMiB);
    for (unsigned i = 0; i < 100; ++i) s += i % 2 ? gziptest::noise(kMiB, i) : gziptest::logText(kMiB, i);
    return s;
  }();
  return content;
}

class Downloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new support::TempTree;
    tree_->file("big.bin", bigContent());
    tree_->file("small.txt", "small file\n");
    server_ = new support::RunningServer(gziphttp::gzip(http::fileServer(tree_->root())));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete tree_;
  }

  static std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\nAccept-Encoding: gzip\r\n" + extra + "\r\n";
  }

  static support::TempTree* tree_;
  static support::RunningServer* server_;
};

support::TempTree* Downloads::tree_ = nullptr;
support::RunningServer* Downloads::server_ = nullptr;

TEST_F(Downloads, AWholeFileAndALargeRangeDecompressToTheirBytes) {
  support::Client c(server_->port());
  ASSERT_TRUE(c.send(get("/big.bin") + get("/big.bin", "Range: bytes=1000-9000999\r\n")));
  auto whole = c.read();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->header("Content-Encoding"), "gzip");
  EXPECT_FALSE(whole->has("Content-Length"));
  EXPECT_TRUE(gunzip(whole->body) == bigContent()) << "the body is not the file";
  auto range = c.read();
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->header("Content-Range"), "bytes 1000-9000999/" + std::to_string(100 * kMiB));
  EXPECT_TRUE(gunzip(range->body) == bigContent().substr(1000, 9000000)) << "the body is not the range";
}

TEST_F(Downloads, HeadOfALargeFileSendsNoBody) {
  support::Client c(server_->port());
  ASSERT_TRUE(c.send("HEAD /big.bin HTTP/1.1\r\nHost: t\r\nAccept-Encoding: gzip\r\n\r\n" + get("/small.txt")));
  auto head = c.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Encoding"), "gzip");
  auto next = c.read();  // right after the head: nothing of a body came in between
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(gunzip(next->body), "small file\n");
}

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Clients that leave mid-download: no job of theirs stays queued or running, and their
// memory is not kept (each holds a window of blocks while it runs).
TEST_F(Downloads, ClientsThatLeaveLeaveNothingBehind) {
  auto leaveEarly = [&] {
    support::Client c(server_->port());
    ASSERT_TRUE(c.send(get("/big.bin")));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(c.more());
    c.closeNow();
  };
  auto workersIdle = [] {
    for (int i = 0; i < 1000 && work::shared().pending() > 0; ++i) std::this_thread::sleep_for(10ms);
    return work::shared().pending() == 0;
  };
  for (int i = 0; i < 3; ++i) leaveEarly();
  ASSERT_TRUE(workersIdle());
  long before = residentKiB();
  for (int i = 0; i < 20; ++i) {
    leaveEarly();
    ASSERT_TRUE(workersIdle()) << "after client " << i;
  }
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps freed memory in quarantine
  EXPECT_LT(residentKiB() - before, 48 * 1024) << "KiB kept by 20 clients gone";
#endif
  (void)before;
  support::Client c(server_->port());
  ASSERT_TRUE(c.send(get("/small.txt")));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(gunzip(r->body), "small file\n");
}

}  // namespace
