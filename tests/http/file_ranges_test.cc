// Byte ranges: reading the Range header and the 206, multipart and 416 answers.
#include <gtest/gtest.h>

#include "http/ranges.h"
#include "served_tree.h"
#include "support/request.h"

namespace {

using http::ByteRange;
using http::RangeError;
using support::request;

// Checks byte ranges in two steps: turning a Range header and a size into start and length pairs,
// and the replies the file handler builds from them. The parser test uses a size of 100 and a
// table of headers. The handler tests request a file of 31 bytes, and one of none, and compare
// status, Content-Range, length and body for single, multiple, unsatisfiable and ignored ranges.
struct ParseCase {
  const char* header;
  RangeError error;
  std::vector<std::pair<int64_t, int64_t>> ranges;  // start, length
};

TEST(ParseRange, ReadsRangesAgainstTheSize) {
  // Expected pairs hold a length, not the last position: "0-9" is {0, 10}. A suffix counts from
  // the end, so "-5" of 100 bytes starts at 95, and one longer than the file covers all of it. An
  // end past the file is cut, making "90-1000" {90, 10}. Blanks and empty list items are skipped.
  // NoOverlap means well formed but selecting nothing; Invalid means the text itself is refused.
  const ParseCase cases[] = {
      {"", RangeError::None, {}},
      {"bytes=0-9", RangeError::None, {{0, 10}}},
      {"bytes=-5", RangeError::None, {{95, 5}}},
      {"bytes=-500", RangeError::None, {{0, 100}}},
      {"bytes=90-", RangeError::None, {{90, 10}}},
      {"bytes=90-1000", RangeError::None, {{90, 10}}},
      {"bytes= 0-3 , 10-12,,-2", RangeError::None, {{0, 4}, {10, 3}, {98, 2}}},
      {"bytes=100-200,0-0", RangeError::None, {{0, 1}}},  // a missing range among others is dropped
      {"bytes=100-200", RangeError::NoOverlap, {}},
      {"bytes=-0", RangeError::NoOverlap, {}},  // selects nothing
      {"bytes=5-4", RangeError::Invalid, {}},
      {"bytes=5", RangeError::Invalid, {}},
      {"bytes=--5", RangeError::Invalid, {}},
      {"bytes=a-b", RangeError::Invalid, {}},
      {"bytes=-", RangeError::Invalid, {}},
      {"bytes=99999999999999999999-", RangeError::Invalid, {}},
      {"lines=1-2", RangeError::Invalid, {}},
      {"Bytes=0-1", RangeError::Invalid, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    http::RangeSpec spec = http::parseRange(c.header, 100);
    EXPECT_EQ(spec.error, c.error);
    std::vector<std::pair<int64_t, int64_t>> got;
    // The ranges are copied into plain pairs so that the whole list, order included, can be
    // compared with the table in one step.
    for (const ByteRange& r : spec.ranges) got.emplace_back(r.start, r.length);
    EXPECT_EQ(got, c.ranges);
  }
}

class RangesTest : public filetest::ServedTree {
 protected:
  void SetUp() override {
    tree.file("text.txt", kText);
    tree.file("empty.txt", "");
    serveTree();
  }
  http::Recorder get(const std::string& method, const support::Fields& header) {
    return support::record(serve, request(method, "/text.txt", "", header));
  }

  static constexpr const char* kText = "Hello, text file.\nSecond line.\n";  // 31 bytes
};

TEST_F(RangesTest, OneRangeIsAPartialContent) {
  // The first line of the text is 18 bytes long, so "18-" starts at the second line and gives 13
  // bytes. "-6" starts at 31 - 6 = 25.
  struct Case {
    const char* range;
    const char* contentRange;
    const char* body;
  } cases[] = {
      {"bytes=0-4", "bytes 0-4/31", "Hello"},
      {"bytes=-6", "bytes 25-30/31", "line.\n"},
      {"bytes=18-", "bytes 18-30/31", "Second line.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    http::Recorder rec = get("GET", {{"Range", c.range}});
    EXPECT_EQ(rec.status(), 206);
    EXPECT_EQ(rec.header().get("Content-Range"), c.contentRange);
    EXPECT_EQ(rec.header().get("Content-Length"), std::to_string(std::string_view(c.body).size()));
    EXPECT_EQ(rec.header().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(rec.body(), c.body);
  }
  // HEAD announces the length GET would send, 10 bytes for positions 10 to 19, but writes none of
  // them.
  http::Recorder head = get("HEAD", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(head.status(), 206);
  EXPECT_EQ(head.header().get("Content-Length"), "10");
  EXPECT_EQ(head.body(), "");
}

TEST_F(RangesTest, SeveralRangesAreAMultipartBodyOfTheAnnouncedLength) {
  http::Recorder rec = get("GET", {{"Range", "bytes=0-3,10-12,-2"}});
  EXPECT_EQ(rec.status(), 206);
  std::string type = rec.header().get("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  // The boundary differs from reply to reply, so the expected body has to be built from the one
  // this reply announces.
  std::string b = type.substr(prefix.size());
  EXPECT_EQ(b.size(), 60u);
  // The first delimiter starts the body directly, while each later one is preceded by a line break
  // that belongs to the delimiter and not to the part. The last one ends in two more dashes. The
  // suffix "-2" has become the positions 29-30 by then.
  std::string want =
      "--" + b +
      "\r\nContent-Range: bytes 0-3/31\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHell" +
      "\r\n--" + b +
      "\r\nContent-Range: bytes 10-12/31\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nt f" +
      "\r\n--" + b +
      "\r\nContent-Range: bytes 29-30/31\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n.\n" +
      "\r\n--" + b + "--\r\n";
  EXPECT_EQ(rec.body(), want);
  EXPECT_EQ(rec.header().get("Content-Length"), std::to_string(want.size()));

  http::Recorder again = get("GET", {{"Range", "bytes=0-3,10-12,-2"}});
  EXPECT_NE(again.header().get("Content-Type"), type) << "the boundary is random";
  // HEAD has no body to measure, so this only requires that a multipart length is still announced.
  http::Recorder head = get("HEAD", {{"Range", "bytes=0-3,10-12"}});
  EXPECT_EQ(head.status(), 206);
  EXPECT_EQ(head.body(), "");
  EXPECT_FALSE(head.header().get("Content-Length").empty());
}

// Both requests end in 416, but only a well-formed range that misses the file reports the size in
// Content-Range. A unit other than bytes is refused as malformed and gets no such header.
TEST_F(RangesTest, UnsatisfiableAndMalformedRangesAre416) {
  http::Recorder missed = get("GET", {{"Range", "bytes=1000-2000"}});
  EXPECT_EQ(missed.status(), 416);
  EXPECT_EQ(missed.header().get("Content-Range"), "bytes */31");
  EXPECT_EQ(missed.header().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(missed.header().has("Accept-Ranges"));
  EXPECT_FALSE(missed.header().has("Content-Length"));
  // The file was found and only the range failed, so its date stays on the reply although the
  // length does not.
  EXPECT_EQ(missed.header().get("Last-Modified"), filetest::kStampText);

  http::Recorder unit = get("GET", {{"Range", "lines=1-2"}});
  EXPECT_EQ(unit.status(), 416);
  EXPECT_FALSE(unit.header().has("Content-Range"));
}

// The two open ranges ask for 62 bytes together, more than the 31 of the file, so the plain file
// is sent instead. An If-Range that does not match turns the Range off rather than failing the
// request. Its date must fit the file's: one second later already counts as another version.
TEST_F(RangesTest, WholeFileWhenTheRangesDoNotApply) {
  struct Case {
    const char* name;
    const char* method;
    support::Fields header;
  } cases[] = {
      {"ranges larger than the file together", "GET", {{"Range", "bytes=0-,0-"}}},
      {"If-Range date differs",
       "GET",
       {{"Range", "bytes=0-4"}, {"If-Range", "Thu, 04 Mar 2021 05:06:08 GMT"}}},
      {"If-Range tag without ETag", "GET", {{"Range", "bytes=0-4"}, {"If-Range", "\"abc\""}}},
      {"If-Range unparsable", "GET", {{"Range", "bytes=0-4"}, {"If-Range", "soon"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Recorder rec = get(c.method, c.header);
    EXPECT_EQ(rec.status(), 200);
    EXPECT_EQ(rec.header().get("Content-Length"), "31");
    EXPECT_EQ(rec.body(), kText);
  }
  // The equal date is the counterpart: the range applies and five bytes come back.
  http::Recorder dated = get("GET", {{"Range", "bytes=0-4"}, {"If-Range", filetest::kStampText}});
  EXPECT_EQ(dated.status(), 206);
  EXPECT_EQ(dated.body(), "Hello");
}

// An empty file has no byte that a range could select, whatever its form.
TEST_F(RangesTest, EveryRangeOnAnEmptyFileIs416) {
  for (const char* range : {"bytes=0-", "bytes=0-10", "bytes=0-0", "bytes=-5", "bytes=5-"}) {
    SCOPED_TRACE(range);
    http::Recorder rec =
        support::record(serve, request("GET", "/empty.txt", "", {{"Range", range}}));
    EXPECT_EQ(rec.status(), 416);
    EXPECT_EQ(rec.header().get("Content-Range"), "bytes */0");
  }
  // Without a Range header the same empty file is an ordinary reply of length zero.
  http::Recorder plain = support::record(serve, request("GET", "/empty.txt"));
  EXPECT_EQ(plain.status(), 200);
  EXPECT_EQ(plain.header().get("Content-Length"), "0");
}

}  // namespace
