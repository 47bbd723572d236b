// Bodies past the threshold: deflated in blocks on the pool, joined into one gzip member.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "gzip_support.h"
#include "gziphttp/gzip_stream.h"
#include "http/recorder.h"
#include "support/temp_file.h"
#include "support/temp_tree.h"
#include "work/pool.h"
#include "work/signal.h"

namespace {

using gziptest::gunzip;
using gziptest::logText;
using gziptest::noise;
using namespace std::chrono_literals;

constexpr size_t kThreshold = gziphttp::GzipOptions{}.threshold;
constexpr size_t kBlock = gziphttp::GzipOptions{}.blockSize;

// Sends body through a compressor in pieces of random sizes (up to max), each written or
// sent from a file at random, and gives the stream.
std::string compress(const std::string& body, unsigned seed, size_t max = 300 * 1024,
                     gziphttp::GzipOptions options = {}) {
  support::TempFile file(body);
  http::Recorder w;
  gziphttp::GzipStream gz(w, nullptr, options);
  std::mt19937 gen(seed);
  for (size_t at = 0; at < body.size();) {
    size_t n = std::min<size_t>(body.size() - at, gen() % max + 1);
    if (gen() % 2) {
      EXPECT_FALSE(gz.write(std::string_view(body).substr(at, n)));
    } else {
      EXPECT_FALSE(gz.sendFile(file.fd(), static_cast<off_t>(at), n));
    }
    at += n;
  }
  EXPECT_FALSE(gz.finish());
  return w.body();
}

// What one zlib stream at level 6 makes of body: the bytes small bodies have always had.
std::string zlibGzip(const std::string& body) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, body.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text and noise in turns, so that blocks of both kinds and their joins are crossed.
std::string mixedBody(size_t n, unsigned seed) {
  std::string s = logText(n, seed);
  std::string random = noise(n / 3, seed + 1);
  for (size_t at = 0; at + 100 * 1024 <= n; at += 300 * 1024)
    s.replace(at, 100 * 1024, random, (at / 3) % (random.size() - 100 * 1024 + 1), 100 * 1024);
  return s;
}

TEST(LargeBody, RoundTripsAtEveryBoundaryAndOtherDecodersAgree) {
  const size_t sizes[] = {0,
                          1,
                          kThreshold - 1,
                          kThreshold,
                          kThreshold + 1,
                          kThreshold + kBlock - 1,
                          kThreshold + kBlock,
                          kThreshold + kBlock + 1,
                          kThreshold + 7 * kBlock + 5};
  support::TempTree dir("gziptest");
  std::string files, streams;
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string body = mixedBody(size, static_cast<unsigned>(size));
    const std::string gz = compress(body, static_cast<unsigned>(size));
    ASSERT_EQ(gunzip(gz), body);
    std::string name = dir.path(std::to_string(size));
    std::ofstream(name + ".gz", std::ios::binary) << gz;
    std::ofstream(name, std::ios::binary) << body;
    files += " " + name;
    streams += " " + name + ".gz";
  }
  EXPECT_EQ(std::system(("gzip -t" + streams).c_str()), 0);
  EXPECT_EQ(std::system(("python3 -c 'import sys, zlib\n"
                         "for f in sys.argv[1:]:\n"
                         "    d = zlib.decompressobj(31)\n"
                         "    out = d.decompress(open(f + \".gz\", \"rb\").read())\n"
                         "    assert d.eof and not d.unused_data and out == open(f, \"rb\").read(), f' " +
                         files)
                            .c_str()),
            0);
}

TEST(LargeBody, BodiesWithinTheThresholdKeepTheBytesOfOneStream) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{5000}, kThreshold}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string body = mixedBody(size, 7);
    EXPECT_EQ(compress(body, 8, 40 * 1024), zlibGzip(body));
  }
}

// Each block starts from the 32 KiB before it: a 16 KiB pattern repeated costs its first
// copy and little more, where blocks deflated alone would each pay for it again.
TEST(LargeBody, BlocksArePrimedWithTheInputBeforeThem) {
  const std::string pattern = noise(16 * 1024, 3);
  std::string body;
  while (body.size() < 4 * kThreshold) body += pattern;
  const std::string gz = compress(body, 4);
  EXPECT_EQ(gunzip(gz), body);
  EXPECT_LT(gz.size(), 64u * 1024) << "blocks: " << body.size() / kBlock;
}

// A body that outgrows the threshold after it was deflated inline goes on in blocks primed
// with the end of what came before: it costs what one stream would, however it was split.
TEST(LargeBody, TheBlocksAfterTheInlinePartContinueItsStream) {
  const std::string pattern = noise(16 * 1024, 11);
  std::string body;
  while (body.size() < 2 * kThreshold) body += pattern;
  const size_t oneStream = zlibGzip(body).size();
  for (size_t first : {kThreshold - 1000, kThreshold, size_t{100 * 1024}}) {
    SCOPED_TRACE("inline part " + std::to_string(first));
    http::Recorder w;
    gziphttp::GzipStream gz(w, nullptr);
    ASSERT_FALSE(gz.write(std::string_view(body).substr(0, first)));
    ASSERT_FALSE(gz.write(std::string_view(body).substr(first)));
    ASSERT_FALSE(gz.finish());
    EXPECT_EQ(gunzip(w.body()), body);
    EXPECT_LT(w.body().size(), oneStream + 4096) << "one stream: " << oneStream;
  }
}

// A file that ends before the region asked for (it shrank): the error comes back, what was
// read stays in the body, and the stream still ends well.
TEST(LargeBody, AFileThatEndsEarlyKeepsWhatWasRead) {
  for (size_t size : {size_t{100 * 1024}, 3 * kThreshold + 5}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string body = logText(size, 9);
    support::TempFile file(body);
    http::Recorder w;
    gziphttp::GzipStream gz(w, nullptr);
    ASSERT_FALSE(gz.write("head "));
    auto err = gz.sendFile(file.fd(), 0, size + 1000);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "unexpected EOF");
    ASSERT_FALSE(gz.write(" tail"));
    ASSERT_FALSE(gz.finish());
    EXPECT_EQ(gunzip(w.body()), "head " + body + " tail");
  }
}

class FailingAfter : public http::Recorder {
 public:
  explicit FailingAfter(int writes) : left_(writes) {}
  folio::Status write(std::string_view data) override {
    if (left_-- <= 0) return folio::fail("write: connection reset by peer");
    return Recorder::write(data);
  }

 private:
  int left_;
};

// A client that leaves while the body is still within the threshold: the error comes back
// at once and from every later call, and nothing more goes to the writer.
TEST(LargeBody, AWriteErrorWithinTheThresholdIsSticky) {
  FailingAfter w(1);  // the header goes out, the first deflated bytes fail
  gziphttp::GzipStream gz(w, nullptr);
  const std::string chunk = noise(64 * 1024, 12);
  folio::Status err;
  size_t written = 0;
  for (; written < kThreshold / 2 && !err; written += chunk.size()) err = gz.write(chunk);
  ASSERT_TRUE(err) << "after " << written << " bytes";
  EXPECT_EQ(err->message, "write: connection reset by peer");
  const size_t sent = w.body().size();
  EXPECT_TRUE(gz.write(chunk));
  auto closeErr = gz.finish();
  ASSERT_TRUE(closeErr);
  EXPECT_EQ(closeErr->message, "write: connection reset by peer");
  EXPECT_EQ(w.body().size(), sent);
}

// A client that leaves: its blocks still queued are dropped at once, the running ones end,
// and nothing more is compressed for it.
TEST(LargeBody, AWriteErrorDropsTheQueuedBlocks) {
  work::Pool pool(4);  // a window of 8 blocks: 4 running, the others queued
  gziphttp::GzipOptions options;
  options.pool = &pool;
  FailingAfter w(1);  // the header goes out, the first block fails
  gziphttp::GzipStream gz(w, nullptr, options);
  const std::string chunk = noise(kBlock, 5);
  folio::Status err;
  for (int i = 0; i < 200 && !err; ++i) err = gz.write(chunk);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "write: connection reset by peer");
  EXPECT_LE(pool.pending(), pool.size()) << "blocks left queued";
  EXPECT_TRUE(gz.write(chunk));
  EXPECT_TRUE(gz.finish());
  for (int i = 0; i < 500 && pool.pending() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.pending(), 0u);
}

// While the request's coroutine waits for its blocks, its I/O thread runs other coroutines:
// here the one job that lets the blocks run needs the second coroutine to go first.
TEST(LargeBody, WaitsForThePoolInTheCoroutine) {
  boost::asio::io_context io(1);
  work::Pool pool(1);
  std::promise<void> opened;
  auto gate = opened.get_future().share();
  pool.post([gate] { gate.wait_for(30s); });
  const std::string body = logText(3 * kThreshold, 6);
  http::Recorder w;
  bool otherRan = false, otherFirst = false;
  boost::asio::spawn(io, [&](boost::asio::yield_context context) {
    work::Yield yield{context};
    gziphttp::GzipOptions options;
    options.pool = &pool;
    gziphttp::GzipStream gz(w, &yield, options);
    EXPECT_FALSE(gz.write(body));
    EXPECT_FALSE(gz.finish());
    otherFirst = otherRan;
  });
  boost::asio::spawn(io, [&](boost::asio::yield_context) {
    otherRan = true;
    opened.set_value();
  });
  io.run();
  EXPECT_TRUE(otherFirst);
  EXPECT_EQ(gunzip(w.body()), body);
}

}  // namespace
