// The error reply and the redirect reply, byte for byte.
#include "http/replies.h"

#include <gtest/gtest.h>

#include "support/request.h"

namespace {

using support::request;

// The handler's earlier fields describe a body that is no longer sent. A kept length of 12 would
// cut the 14 bytes of "403 Forbidden\n", so the length is dropped and the type replaced.
TEST(ErrorReply, IsPlainTextWithALineFeed) {
  http::Recorder rec;
  rec.header().set("Content-Length", "12");
  rec.header().set("Content-Type", "text/html");
  rec.header().set("Content-Encoding", "gzip");
  http::error(rec, "403 Forbidden", 403);
  EXPECT_EQ(rec.status(), 403);
  EXPECT_EQ(rec.body(), "403 Forbidden\n");
  EXPECT_EQ(rec.header().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(rec.header().get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(rec.header().has("Content-Length"));
  EXPECT_EQ(rec.header().get("Content-Encoding"), "gzip")
      << "a compressing stage keeps its encoding";
}

// location and href are separate because the two places escape differently: the header turns
// non-ASCII bytes into percent escapes, the body keeps them and escapes HTML characters instead.
struct Case {
  const char* name;
  const char* requestPath;
  const char* target;
  const char* location;
  const char* href;  // the target as the body shows it
};

TEST(RedirectReply, ResolvesAndCleansLocalTargets) {
  // A relative target is joined to the directory of the request path: "c" seen from "/a/b" gives
  // "/a/c", and an empty target gives "/a/". Just the part before the first "?" is cleaned. A
  // target with a host, or with a percent sign not followed by two hex digits, is passed through
  // with its dot-dot intact; "//" names no host and is cleaned to "/".
  const Case cases[] = {
      {"absolute path", "/a/b", "/x/y", "/x/y", "/x/y"},
      {"relative to the directory", "/a/b", "c", "/a/c", "/a/c"},
      {"dot-dot", "/a/b/c", "../x", "/a/x", "/a/x"},
      {"trailing slash kept", "/a/b/", "./", "/a/b/", "/a/b/"},
      {"double slash at the top", "/__upload__", "//", "/", "/"},
      {"query kept and not cleaned", "/a", "/p/./q?x/../y&z", "/p/q?x/../y&z", "/p/q?x/../y&amp;z"},
      {"empty target", "/a/b", "", "/a/", "/a/"},
      {"question mark in the name", "/d", "/names/q?dir/", "/names/q?dir/", "/names/q?dir/"},
      {"hash in the name", "/d", "/names/h#dir/", "/names/h#dir/", "/names/h#dir/"},
      {"space kept raw", "/d", "/dir with space/", "/dir with space/", "/dir with space/"},
      {"non-ASCII as lower-case escapes", "/d", "/\xc3\xbc-dir/", "/%c3%bc-dir/", "/\xc3\xbc-dir/"},
      {"bad escape: sent as it is", "/d", "/p%dir/../x", "/p%dir/../x", "/p%dir/../x"},
      {"scheme and host: as they are", "/d", "https://h:1/a/../b", "https://h:1/a/../b",
       "https://h:1/a/../b"},
      {"network path: as it is", "/d", "//host/a/../b", "//host/a/../b", "//host/a/../b"},
      {"quotes escaped in the body", "/d", "/a\"b'<c>", "/a\"b'<c>", "/a&#34;b&#39;&lt;c&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Recorder rec;
    // 303 is what makes the link text "See Other" in the body check below.
    http::redirect(rec, request("GET", c.requestPath), c.target, 303);
    EXPECT_EQ(rec.status(), 303);
    EXPECT_EQ(rec.header().get("Location"), c.location);
    EXPECT_EQ(rec.header().get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(rec.body(), std::string("<a href=\"") + c.href + "\">See Other</a>.\n\n");
  }
}

// A type set before the call means the handler has its own body in mind, so redirect adds neither
// type nor body, even for GET. HEAD gets the type without the body, and POST gets neither.
TEST(RedirectReply, BodyAndTypeDependOnMethodAndAnEarlierType) {
  struct MethodCase {
    const char* method;
    const char* presetType;  // "" for none
    const char* wantType;    // "" for none
    bool body;
  } cases[] = {
      {"GET", "", "text/html; charset=utf-8", true},
      {"HEAD", "", "text/html; charset=utf-8", false},
      {"POST", "", "", false},
      {"GET", "text/html", "text/html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.presetType);
    http::Recorder rec;
    // Tests the first character, so "" leaves the field unset rather than set to an empty value.
    if (*c.presetType) rec.header().set("Content-Type", c.presetType);
    http::redirect(rec, request(c.method, "/x"), "/y", 301);
    EXPECT_EQ(rec.status(), 301);
    EXPECT_EQ(rec.header().get("Content-Type"), c.wantType);
    EXPECT_EQ(rec.body(), c.body ? "<a href=\"/y\">Moved Permanently</a>.\n\n" : "");
  }
  // The link text follows the status code, here 307.
  http::Recorder temp;
  http::redirect(temp, request("GET", "/x"), "/y", 307);
  EXPECT_EQ(temp.body(), "<a href=\"/y\">Temporary Redirect</a>.\n\n");
}

}  // namespace
