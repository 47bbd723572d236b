/*
 * Checks the gzip writer and the stage around handlers, with an in-memory recorder in place of a
 * client. A body goes through the writer or a wrapped handler, and the recorded bytes are inflated
 * and compared with the input. A returned status is true when it holds an error, so ASSERT_FALSE
 * around a call means it succeeded. The stream has to be closed before it is inflated, since
 * gunzip fails the test on an incomplete member.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "gzip_support.h"
#include "gziphttp/gzip_response_writer.h"
#include "http/recorder.h"
#include "support/temp_file.h"
#include "work/pool.h"

namespace {

using gziptest::gunzip;
using gziptest::noise;

http::Request requestWith(const std::vector<std::string>& acceptEncoding) {
  http::Request r;
  for (const auto& v : acceptEncoding) r.header.add("Accept-Encoding", v);
  return r;
}

// Just the bare lower-case token counts, after splitting at commas and trimming: a q parameter,
// even 1.0, an alias or a wildcard is a refusal.
TEST(Can, AcceptEncodingRules) {
  struct Case {
    std::vector<std::string> lines;
    bool want;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"gzip"}, true},
      {{"gzip;q=1.0"}, false},
      {{"gzip ;q=0.5"}, false},
      {{"GZIP"}, false},
      {{"x-gzip"}, false},
      {{"*"}, false},
      {{"deflate, gzip, br"}, true},
      {{"deflate,gzip"}, true},
      {{"\tgzip\t,br"}, true},
      {{"deflate", "gzip"}, true},
      {{"deflate", "br"}, false},
      {{""}, false},
      {{"gzipx"}, false},
      {{"\xC2\xA0gzip\xE2\x80\x83"}, true},  // Unicode white space is trimmed too
      {{"\xC2gzip"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gziphttp::Can(requestWith(c.lines)), c.want)
        << (c.lines.empty() ? "(none)" : c.lines.front());
  }
}

TEST(New, AddsBothHeadersWithoutReplacing) {
  http::Recorder w;
  w.header().set("Content-Type", "text/plain");
  auto gz = gziphttp::New(w);
  EXPECT_EQ(w.header().values("Content-Type"),
            (std::vector<std::string>{"text/plain", "text/html"}));
  EXPECT_EQ(w.header().values("Content-Encoding"), std::vector<std::string>{"gzip"});
  // Two values under one name count as one field, so 2 means Content-Type and Content-Encoding and
  // nothing else.
  EXPECT_EQ(w.header().fields().size(), 2u);
  EXPECT_EQ(&gz->header(), &w.header());
}

TEST(GZipResponseWriter, RoundTripAndPlainHeader) {
  http::Recorder w;
  auto gz = gziphttp::New(w);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of some text\n";
  // The writes below cut this after 5 bytes and again 3 MiB later, with an empty write at the
  // second cut that must not end the stream.
  const std::string want = "first" + noise(3 << 20, 1) + text + std::string(1, '\0');
  ASSERT_FALSE(gz->write("first"));
  ASSERT_FALSE(gz->write(want.substr(5, 3 << 20)));
  ASSERT_FALSE(gz->write(""));
  ASSERT_FALSE(gz->write(want.substr(5 + (3 << 20))));
  ASSERT_FALSE(gz->Close());
  ASSERT_FALSE(gz->Close());  // a second close adds nothing

  const std::string& body = w.body();
  // Ten header bytes and eight of trailer make 18 the least a member can have. The compare below
  // stops at nine, leaving out the operating system byte.
  ASSERT_GE(body.size(), 18u);
  // Magic, deflate, no flags (no name, comment, extra), modification time 0, level-6 XFL.
  EXPECT_EQ(body.substr(0, 9), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00", 9));
  EXPECT_EQ(gunzip(body), want);
}

TEST(GZipResponseWriter, EmptyBodyIsAnEmptyStream) {
  http::Recorder w;
  auto gz = gziphttp::New(w);
  ASSERT_FALSE(gz->Close());
  EXPECT_FALSE(w.body().empty());
  EXPECT_EQ(gunzip(w.body()), "");
}

// The first body write commits status 200, so the later 500 is ignored; a 404 set before the body
// holds.
TEST(GZipResponseWriter, FirstWriteFixesTheStatus) {
  http::Recorder w;
  auto gz = gziphttp::New(w);
  ASSERT_FALSE(gz->write("x"));
  gz->writeHeader(500);
  EXPECT_EQ(w.status(), 200);

  http::Recorder w2;
  auto gz2 = gziphttp::New(w2);
  gz2->writeHeader(404);
  ASSERT_FALSE(gz2->write("x"));
  ASSERT_FALSE(gz2->Close());
  EXPECT_EQ(w2.status(), 404);
  EXPECT_EQ(gunzip(w2.body()), "x");
}

// Counts what reaches the client while the handler still runs.
class CountingWriter : public http::Recorder {
 public:
  folio::Status write(std::string_view data) override {
    ++writes;
    return Recorder::write(data);
  }
  int writes = 0;
};

// Compressed output goes out while the body is still written, also within the threshold: at
// most the pool's window of blocks (four with two workers) and the one being filled are held
// back, or the inline stream's buffers.
TEST(GZipResponseWriter, StreamsInsteadOfHoldingTheBody) {
  CountingWriter w;
  work::Pool pool(2);
  gziphttp::GzipOptions options;
  options.pool = &pool;
  gziphttp::GZipResponseWriter gz(w, nullptr, options);
  const std::string block = noise(64 * 1024, 2);
  for (int i = 0; i < 256; ++i) {
    ASSERT_FALSE(gz.write(block));
    size_t written = (i + 1) * block.size();
    // Noise does not shrink, so the recorded size tracks the input taken. The allowance is added
    // on the left because subtracting it from an unsigned count could wrap in the early rounds.
    ASSERT_GE(w.body().size() + 5 * options.blockSize, written) << "after " << written << " bytes";
  }
  EXPECT_GT(w.writes, 100);
  ASSERT_FALSE(gz.Close());
  EXPECT_EQ(gunzip(w.body()).size(), 256u * block.size());
}

class FailingWriter : public http::Recorder {
 public:
  folio::Status write(std::string_view) override { return folio::fail("write: broken pipe"); }
};

TEST(GZipResponseWriter, WriteErrorsAreReportedAndSticky) {
  FailingWriter w;
  auto gz = gziphttp::New(w);
  // Three bytes are enough to meet the error: output is tried on the first write, not held until
  // Close.
  auto err = gz->write("abc");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "write: broken pipe");
  EXPECT_TRUE(gz->write("more"));
  auto closeErr = gz->Close();
  ASSERT_TRUE(closeErr);
  EXPECT_EQ(closeErr->message, "write: broken pipe");
}

TEST(GZipResponseWriter, SendFileIsCompressedNotSentRaw) {
  const std::string content = noise(300 * 1024, 3) + std::string(200 * 1024, 'a');
  support::TempFile file(content);

  http::Recorder w;
  auto gz = gziphttp::New(w);
  http::ResponseWriter& asWriter = *gz;
  // The range covers bytes 1000 to 410599: it starts inside the noise and ends inside the run of
  // 'a', which begins at 307200.
  ASSERT_FALSE(asWriter.sendFile(file.fd(), 1000, 400 * 1024));
  ASSERT_FALSE(gz->Close());
  EXPECT_EQ(gunzip(w.body()), content.substr(1000, 400 * 1024));
}

TEST(GzipStage, PassesThroughWhenGzipIsNotAccepted) {
  http::ResponseWriter* seen = nullptr;
  auto h = gziphttp::gzip([&](http::ResponseWriter& w, http::Request&) {
    seen = &w;
    w.write("plain");
  });
  http::Recorder w;
  // Even q=1 is not accepted, so the handler gets the very writer passed in and no header is
  // added.
  http::Request r = requestWith({"gzip;q=1"});
  h(w, r);
  EXPECT_EQ(seen, &w);
  EXPECT_EQ(w.body(), "plain");
  EXPECT_TRUE(w.header().empty());
}

TEST(GzipStage, CompressesAndClosesAfterTheHandler) {
  auto h = gziphttp::gzip([](http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "image/png");
    w.write("part one, ");
    w.write("part two");
  });
  http::Recorder w;
  http::Request r = requestWith({"gzip"});
  h(w, r);
  EXPECT_EQ(w.header().get("Content-Type"), "image/png");
  EXPECT_EQ(w.header().get("Content-Encoding"), "gzip");
  // The handler never closes anything; this inflates because the stage ends the stream after it
  // returns.
  EXPECT_EQ(gunzip(w.body()), "part one, part two");
}

TEST(GzipStage, ClosesTheStreamWhenTheHandlerThrows) {
  auto h = gziphttp::gzip([](http::ResponseWriter& w, http::Request&) {
    w.write("before the fault");
    throw std::runtime_error("stage failed");
  });
  http::Recorder w;
  http::Request r = requestWith({"gzip"});
  // The exception still reaches the caller, yet the bytes written before it form a complete
  // member.
  EXPECT_THROW(h(w, r), std::runtime_error);
  EXPECT_EQ(gunzip(w.body()), "before the fault");
}

}  // namespace
