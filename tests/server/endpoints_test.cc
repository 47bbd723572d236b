// The whole chain as endpoints dispatches it: what failed uploads and deletes answer, and
// directories asked for without their final "/".
#include "server/endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http/recorder.h"
#include "server/chain.h"
#include "support/request.h"
#include "support/string_body.h"
#include "support/temp_tree.h"

namespace {

namespace stdfs = std::filesystem;

class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.dir("docs");
    tree_.dir("special/__upload__");
    tree_.file("docs/a.txt", "a\n");
    tree_.file("docs/page.md",
               "# \xC3\x9C"
               "ber\n");
  }

  http::Recorder get(const std::string& method, const std::string& path,
                     const support::Fields& fields = {}) {
    http::Request r = support::request(method, path, "", fields);
    support::StringBody none("");
    r.body = &none;
    return support::record(server::handler({.root = root_}), std::move(r));
  }

  support::TempTree tree_{"endpoints"};
  const std::string root_ = tree_.root();
};

TEST_F(EndpointsTest, AFailureIsAnErrorReplyWithItsStatus) {
  struct Case {
    const char* what;
    std::string method, path;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"GET of an upload address", "GET", "/docs/__upload__", 400,
       "request Content-Type isn't multipart/form-data"},
      {"delete of a missing file", "POST", "/docs/none/__delete__", 404,
       "stat " + root_ + "/docs/none: no such file or directory"},
      {"delete link followed", "GET", "/docs/a.txt/__delete__", 403,
       "not deleted: a delete link followed without a click; delete with POST or DELETE, or "
       "with the page's button"},
      {"HEAD of a delete link", "HEAD", "/docs/a.txt/__delete__", 403,
       "not deleted: a delete link followed without a click; delete with POST or DELETE, or "
       "with the page's button"},
      {"the root", "DELETE", "/__delete__", 403, "cannot delete the root directory"},
  };
  for (const Case& c : cases) {
    http::Recorder w = get(c.method, c.path);
    EXPECT_EQ(w.status(), c.status) << c.what;
    EXPECT_EQ(w.body(), c.text + "\n") << c.what;
    EXPECT_EQ(w.header().get("Content-Type"), "text/plain; charset=utf-8") << c.what;
    EXPECT_EQ(w.header().get("X-Content-Type-Options"), "nosniff") << c.what;
  }
  EXPECT_TRUE(stdfs::exists(root_ + "/docs/a.txt"));
}

// A directory named __upload__ gets its page head before the upload runs: its status has
// gone out, so only the text follows.
TEST_F(EndpointsTest, AfterAPageHeadOnlyTheTextFollows) {
  http::Recorder w = get("GET", "/special/__upload__/");
  EXPECT_EQ(w.status(), 200);
  const std::string text = "request Content-Type isn't multipart/form-data\n";
  ASSERT_GE(w.body().size(), text.size());
  EXPECT_TRUE(w.body().starts_with("\n      <head>"));
  EXPECT_EQ(w.body().substr(w.body().size() - text.size()), text);
  EXPECT_FALSE(w.header().has("X-Content-Type-Options"));
}

TEST_F(EndpointsTest, DirectoryWithoutItsSlashIsRedirected) {
  for (std::string path : {"/docs", "/special"}) {
    http::Recorder w = get("GET", path);
    EXPECT_EQ(w.status(), 301) << path;
    EXPECT_EQ(w.body(), "") << path;
  }
  http::Recorder page = get("GET", "/docs/");
  EXPECT_EQ(page.status(), 200);
  EXPECT_NE(page.body().find("<a href=\"a.txt\">a.txt</a>"), std::string::npos);
}

TEST_F(EndpointsTest, MarkdownPagesSayUtf8AlsoCompressed) {
  for (bool gzip : {false, true}) {
    http::Recorder w = gzip ? get("GET", "/docs/page.md", {{"Accept-Encoding", "gzip"}})
                            : get("GET", "/docs/page.md");
    EXPECT_EQ(w.status(), 200) << gzip;
    EXPECT_EQ(w.header().values("Content-Type"),
              std::vector<std::string>{"text/html; charset=utf-8"})
        << gzip;
  }
}

}  // namespace
