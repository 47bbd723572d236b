// HTTP dates and the conditional requests of the static file handler.
#include <gtest/gtest.h>

#include "http/file_server.h"
#include "http/http_date.h"
#include "served_tree.h"
#include "support/request.h"
#include "support/temp_tree.h"

namespace {

using filetest::kStamp;
using filetest::kStampText;
using support::Fields;
using support::request;

// Checks how times turn into HTTP date text and back, and how the static file handler answers
// requests that carry preconditions. The date tests call the formatter and parser directly. The
// handler tests build a small tree, send one request with chosen headers into a fresh recorder and
// read back status, headers and body. They rest on the tree's entries bearing the time kStamp, so
// kStampText is the equal date, kEarlier is one day before it and kLater one day after.
TEST(HttpDate, FormatsIMFFixdate) {
  EXPECT_EQ(http::formatHttpDate(kStamp), kStampText);
  EXPECT_EQ(http::formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http::formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // Times before 1970 are negative: one second before the epoch is the last second of 1969, so the
  // split into days must round down and not towards zero.
  EXPECT_EQ(http::formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  // A year of five digits is written in full and makes the text one character longer than the
  // usual 29.
  EXPECT_EQ(http::formatHttpDate(253402300800), "Sat, 01 Jan 10000 00:00:00 GMT");
}

// Each text must give the same second as kStamp or no value at all. In the offset row, 07:06:07 at
// GMT+2 is two hours ahead of UTC, which gives 05:06:07 again. An impossible day such as 31
// February is refused and does not roll over into March.
TEST(HttpDate, ParsesTheThreeFormsAndNothingElse) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"Thu, 04 Mar 2021 05:06:07 GMT", kStamp},
      {"thu, 04 mar 2021 05:06:07 GMT", kStamp},        // names in any case
      {"Mon, 04 Mar 2021 05:06:07 GMT", kStamp},        // week day not checked
      {"Thu,  04 Mar 2021 5:06:07 GMT", kStamp},        // runs of blanks, one-digit hour
      {"Thu, 04 Mar 2021 05:06:07.999 GMT", kStamp},    // a fraction is dropped
      {"Thursday, 04-Mar-21 05:06:07 GMT", kStamp},     // RFC 850
      {"Thursday, 04-Mar-21 05:06:07 EST", kStamp},     // other zones count as UTC
      {"Thursday, 04-Mar-21 07:06:07 GMT+2", kStamp},   // except a GMT offset
      {"Thursday, 04-Mar-69 05:06:07 GMT", -26160833},  // 69 is 1969
      {"Thu Mar  4 05:06:07 2021", kStamp},             // asctime
      {"Thu Mar 04 05:06:07 2021", kStamp},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"Thu, 4 Mar 2021 05:06:07 GMT", std::nullopt},     // day needs two digits
      {"Thu, 04 Mar 2021 05:06:07 UTC", std::nullopt},    // the fixdate is GMT only
      {"Thu, 04 Mar 2021 05:06:07 GMT x", std::nullopt},  // trailing text
      {"Thu, 31 Feb 2021 05:06:07 GMT", std::nullopt},    // no such day
      {"Thu, 04 Mar 2021 24:06:07 GMT", std::nullopt},
      {"Thu, 04 Mar 2021 05:60:07 GMT", std::nullopt},
      {"Thu, 04 Xyz 2021 05:06:07 GMT", std::nullopt},
      {"Thursday, 04-Mar-21 05:06:07 gmt", std::nullopt},  // zone names are capitals
  };
  // The text is printed on a mismatch because the rows have no name of their own.
  for (const auto& [text, want] : cases) EXPECT_EQ(http::parseHttpDate(text), want) << text;
}

// Serves one text file and one empty directory, so the same request headers can be tried on a file
// and on a listing.
class ConditionalTest : public filetest::ServedTree {
 protected:
  void SetUp() override {
    tree.file("text.txt", "Hello, text file.\nSecond line.\n");
    tree.dir("dir");
    serveTree();
  }
  http::Recorder get(const std::string& method, const std::string& path, const Fields& header,
                     const std::string& etag = "") {
    http::Recorder rec;
    // The tag goes into the reply's headers before the handler runs. The handler compares If-Match
    // and If-None-Match with what it finds there, so without a tag only the star can match.
    if (!etag.empty()) rec.header().set("ETag", etag);
    auto r = request(method, path, "", header);
    serve(rec, r);
    return rec;
  }

};

constexpr const char* kEarlier = "Wed, 03 Mar 2021 05:06:07 GMT";
constexpr const char* kLater = "Fri, 05 Mar 2021 05:06:07 GMT";

struct Case {
  const char* name;
  const char* method;
  Fields header;
  const char* etag;  // the ETag a stage set, "" for none
  int status;
};

// The rows fix which header wins when two are sent. If-Match "*" passes and the earlier
// If-Unmodified-Since is then not looked at, so the answer is 200 and not 412. Likewise a
// non-matching If-None-Match hides a later If-Modified-Since that alone would give 304. A matching
// If-None-Match is 304 for GET but 412 for POST.
TEST_F(ConditionalTest, FollowsTheOrderOfThePreconditions) {
  const Case cases[] = {
      {"If-Modified-Since equal", "GET", {{"If-Modified-Since", kStampText}}, "", 304},
      {"If-Modified-Since later", "GET", {{"If-Modified-Since", kLater}}, "", 304},
      {"If-Modified-Since earlier", "GET", {{"If-Modified-Since", kEarlier}}, "", 200},
      {"If-Modified-Since unparsable", "GET", {{"If-Modified-Since", "yesterday"}}, "", 200},
      {"If-Modified-Since on HEAD", "HEAD", {{"If-Modified-Since", kStampText}}, "", 304},
      {"If-Modified-Since only for GET and HEAD",
       "POST",
       {{"If-Modified-Since", kStampText}},
       "",
       200},
      {"If-Unmodified-Since earlier", "GET", {{"If-Unmodified-Since", kEarlier}}, "", 412},
      {"If-Unmodified-Since equal", "GET", {{"If-Unmodified-Since", kStampText}}, "", 200},
      {"If-Unmodified-Since on POST", "POST", {{"If-Unmodified-Since", kEarlier}}, "", 412},
      {"If-Match tag without ETag", "GET", {{"If-Match", "\"abc\""}}, "", 412},
      {"If-Match star", "GET", {{"If-Match", "*"}}, "", 200},
      {"If-Match a listed strong tag", "GET", {{"If-Match", "\"x\", \"abc\""}}, "\"abc\"", 200},
      {"If-Match a weak tag never matches", "GET", {{"If-Match", "W/\"abc\""}}, "W/\"abc\"", 412},
      {"If-Match beats If-Unmodified-Since",
       "GET",
       {{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}},
       "",
       200},
      {"If-None-Match star", "GET", {{"If-None-Match", "*"}}, "", 304},
      {"If-None-Match star on POST", "POST", {{"If-None-Match", "*"}}, "", 412},
      {"If-None-Match weak comparison", "GET", {{"If-None-Match", "W/\"abc\""}}, "\"abc\"", 304},
      {"If-None-Match other tag ignores If-Modified-Since",
       "GET",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kLater}},
       "",
       200},
      {"If-None-Match malformed list", "GET", {{"If-None-Match", "abc"}}, "\"abc\"", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Recorder rec = get(c.method, "/text.txt", c.header, c.etag);
    EXPECT_EQ(rec.status(), c.status);
    // The statuses other than 200 in the table are 304 and 412. Both go out without a body, so
    // headers describing one must be gone too.
    if (c.status != 200) {
      EXPECT_EQ(rec.body(), "");
      EXPECT_FALSE(rec.header().has("Content-Type"));
      EXPECT_FALSE(rec.header().has("Content-Length"));
    }
  }
}

TEST_F(ConditionalTest, NotModifiedKeepsLastModifiedOnlyWithoutETag) {
  http::Recorder plain = get("GET", "/text.txt", {{"If-None-Match", "*"}});
  EXPECT_EQ(plain.header().get("Last-Modified"), kStampText);
  // The tag matches here, so the client can identify its copy by the ETag and the date is left
  // out. With the star above there was no tag, and the date stays.
  http::Recorder tagged = get("GET", "/text.txt", {{"If-None-Match", "\"v1\""}}, "\"v1\"");
  EXPECT_EQ(tagged.status(), 304);
  EXPECT_FALSE(tagged.header().has("Last-Modified"));
}

TEST_F(ConditionalTest, DirectoryListingHonoursOnlyIfModifiedSince) {
  http::Recorder current = get("GET", "/dir/", {{"If-Modified-Since", kStampText}});
  EXPECT_EQ(current.status(), 304);
  EXPECT_EQ(current.body(), "");
  EXPECT_FALSE(current.header().has("Last-Modified"));
  // The empty directory still yields the two lines around its entries, which shows that a full
  // listing was sent.
  EXPECT_EQ(get("GET", "/dir/", {{"If-Modified-Since", kEarlier}}).body(), "<pre>\n</pre>\n");
  EXPECT_EQ(get("GET", "/dir/", {{"If-None-Match", "*"}}).status(), 200);
}

// The file time is set after the file is written, since writing would move it to the present. The
// request's date lies decades after 1970, so a plain comparison would answer 304; the expected 200
// shows that a time of zero counts as no time.
TEST(ConditionalEpoch, AnEpochTimeIsUnknownAndNeverMatches) {
  support::TempTree tree;
  tree.file("old.txt", "old\n");
  struct timespec times[2] = {{0, 0}, {0, 0}};
  ::utimensat(AT_FDCWD, tree.path("old.txt").c_str(), times, 0);
  auto r = request("GET", "/old.txt", "", {{"If-Modified-Since", kStampText}});
  http::Recorder rec = support::record(http::fileServer(tree.root()), r);
  EXPECT_EQ(rec.status(), 200);
  EXPECT_FALSE(rec.header().has("Last-Modified"));
}

}  // namespace
