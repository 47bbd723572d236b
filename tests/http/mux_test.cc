// The request router: the "*" target, path cleaning and its 301, and pattern matching.
#include "http/mux.h"

#include <gtest/gtest.h>

#include "support/request.h"

namespace {

using support::request;

// A handler that answers with its own name and the path it saw.
http::Handler named(std::string name) {
  // The lambda copies name, because the parameter is gone by the time a request reaches the
  // handler.
  return
      [name](http::ResponseWriter& w, http::Request& r) { (void)w.write(name + " " + r.url.path); };
}

TEST(ServeMux, StarTargetIs400AndClosesTheConnection) {
  http::ServeMux mux;
  mux.handle("/", named("root"));
  http::Request r = request("GET", "");
  // The request helper leaves the path empty, and an empty path alone gets a 301 to "/", as a case
  // of the next test shows. The "*" target must therefore be looked at before the path is cleaned.
  r.target = "*";
  http::Recorder rec = support::record(mux.handler(), r);
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.header().get("Connection"), "close");
  EXPECT_EQ(rec.body(), "");
}

TEST(ServeMux, RedirectsUncleanPathsToTheirCleanForm) {
  http::ServeMux mux;
  mux.handle("/", named("root"));
  // Paths here are already decoded, so Location has to escape them again: a "?" inside path
  // belongs to the name and becomes %3F, while query is appended after a real "?". These escapes
  // are upper-case (%C3%BC).
  struct Case {
    const char* method;
    std::string path;
    const char* query;
    const char* location;
    const char* body;  // nullptr: none
  } cases[] = {
      {"GET", "/a/./b", "", "/a/b", "<a href=\"/a/b\">Moved Permanently</a>.\n\n"},
      {"GET", "/notes/../text.txt", "x=1&y", "/text.txt?x=1&y",
       "<a href=\"/text.txt?x=1&amp;y\">Moved Permanently</a>.\n\n"},
      {"GET", "/a//b/", "", "/a/b/", "<a href=\"/a/b/\">Moved Permanently</a>.\n\n"},
      {"GET", "/../text.txt", "", "/text.txt", "<a href=\"/text.txt\">Moved Permanently</a>.\n\n"},
      {"GET", "", "", "/", "<a href=\"/\">Moved Permanently</a>.\n\n"},
      {"GET", "a/b", "", "/a/b", "<a href=\"/a/b\">Moved Permanently</a>.\n\n"},
      {"GET", "/names//with space.txt", "", "/names/with%20space.txt", nullptr},
      {"GET", "/names//\xc3\xbc.txt", "", "/names/%C3%BC.txt", nullptr},
      {"GET", "/x//q?m", "", "/x/q%3Fm", nullptr},
      {"GET", "/a//new\nline", "", "/a/new%0Aline", nullptr},
      {"HEAD", "/a/./b", "", "/a/b", ""},
      {"POST", "/a/./b", "", "/a/b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    http::Recorder rec = support::record(mux.handler(), request(c.method, c.path, c.query));
    EXPECT_EQ(rec.status(), 301);
    EXPECT_EQ(rec.header().get("Location"), c.location);
    // A null body skips the check, but "" demands an empty one, as for HEAD and POST.
    if (c.body) {
      EXPECT_EQ(rec.body(), c.body);
    }
  }
}

TEST(ServeMux, PassesCleanPathsAndConnectAsSent) {
  http::ServeMux mux;
  mux.handle("/", named("root"));
  for (std::string path : {"/", "/a/b/", "/text.txt", "/__delete__"})
    EXPECT_EQ(support::record(mux.handler(), request("GET", path)).body(), "root " + path);
  // CONNECT is exempt from cleaning: a GET with an empty path would be redirected to "/", and
  // "/a/../b" would go to "/b".
  EXPECT_EQ(support::record(mux.handler(), request("CONNECT", "")).body(), "root ");
  EXPECT_EQ(support::record(mux.handler(), request("CONNECT", "/a/../b")).body(), "root /a/../b");
}

// A pattern ending in a slash covers everything below it, one without a slash just its own path.
// So "/docsx" is not under "/docs/", "/exact/" is not "/exact", and both fall back to "/".
TEST(ServeMux, TheLongestPatternWinsAndExactPatternsMatchOnePath) {
  http::ServeMux mux;
  mux.handle("/", named("root"));
  mux.handle("/docs/", named("docs"));
  mux.handle("/docs/api/", named("api"));
  mux.handle("/exact", named("exact"));
  const std::pair<const char*, const char*> cases[] = {
      {"/docs/", "docs"},  {"/docs/x", "docs"}, {"/docs/api/y", "api"},
      {"/exact", "exact"}, {"/exact/", "root"}, {"/docsx", "root"},
  };
  for (const auto& [path, who] : cases)
    EXPECT_EQ(support::record(mux.handler(), request("GET", path)).body(),
              std::string(who) + " " + path);

  // "/docs/" already matches this path as a prefix, yet the registered "/docs/api/" takes
  // precedence and the answer is a redirect to it, with the query kept.
  http::Recorder subtree = support::record(mux.handler(), request("GET", "/docs/api", "v=2"));
  EXPECT_EQ(subtree.status(), 301);
  EXPECT_EQ(subtree.header().get("Location"), "/docs/api/?v=2");

  // Registering a pattern a second time replaces its handler, even after requests have been
  // served.
  mux.handle("/exact", named("again"));
  EXPECT_EQ(support::record(mux.handler(), request("GET", "/exact")).body(), "again /exact");
}

TEST(ServeMux, NoMatchingPatternIs404) {
  http::ServeMux mux;
  mux.handle("/only/", named("only"));
  http::Recorder rec = support::record(mux.handler(), request("GET", "/other"));
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(rec.body(), "404 page not found\n");
}

}  // namespace
