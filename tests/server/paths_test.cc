/*
 * Checks how request paths become file paths, how the special last elements are recognised, and
 * which directories count as having no index. The string functions are checked through tables of
 * inputs and results. RootDir gets a parsed argument set, and only IsDirTest needs a real tree on
 * disk, because its answers depend on links and on entries inside directories.
 */
#include "server/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "args/any.h"
#include "server/settings.h"
#include "support/request.h"
#include "support/temp_tree.h"
#include "text/path.h"

namespace {

http::Request requestFor(std::string path) {
  return support::request("GET", std::move(path));
}

struct RealPathCase {
  std::string root;
  std::string path;
  std::string real;
};

TEST(ToRealPath, JoinsCleanedRootAndRootedPath) {
  // The request path is rooted and cleaned before it is joined, so ".." can't climb above the
  // root: "/a/../../../etc/passwd" becomes "/etc/passwd" and then "public/etc/passwd". The root is
  // cleaned too but keeps its own leading "..", and an empty root gives a relative result, "." for
  // "/".
  const RealPathCase cases[] = {
      {"./public", "/", "public"},
      {"./public", "/docs/a.md", "public/docs/a.md"},
      {"./public", "/docs/", "public/docs"},
      {"./public", "/../a", "public/a"},
      {"./public", "/a/../../../etc/passwd", "public/etc/passwd"},
      {"./public", "a/b", "public/a/b"},
      {"./public", "", "public"},
      {"./public/", "/x", "public/x"},
      {"", "/a", "a"},
      {"", "/", "."},
      {"/srv/www", "/a//b/", "/srv/www/a/b"},
      {"/", "/..", "/"},
      {"../up", "/x", "../up/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::toRealPath(c.root, c.path), c.real) << "root " << c.root << " path " << c.path;
  }
}

// The chain's root comes from the settings main parsed, looked up again on every call.
TEST(RootDir, ReadsTheSettingOnEveryCall) {
  auto settings = args::NewArgSet({}, {"folio", "-d", "one"});
  server::declareSettings(*settings);
  // Parse() returns an error value, so false means success.
  ASSERT_FALSE(settings->Parse());
  server::RootDir root(*settings);
  EXPECT_EQ(server::toRealPath(root(), "/x"), "one/x");
  // Changed after root was made: a RootDir that kept the first value would still give "one/x"
  // below.
  settings->Get("d")->Set(args::Any(std::string("two")));
  EXPECT_EQ(server::toRealPath(root(), "/x"), "two/x");
  EXPECT_EQ(server::RootDir("fixed")(), "fixed");
}

TEST(LastElement, FollowsThePathRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."}, {"/", "/"}, {"///", "/"}, {"/a", "a"}, {"/a/b/", "b"}, {"a", "a"}, {"/a//", "a"},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(text::baseName(path), last) << path;
}

TEST(SpecialElements, MatchOnlyTheExactLastElement) {
  struct Case {
    std::string path;
    bool upload;
    bool del;
  };
  // Trailing slashes don't hide a special element, but letter case, a suffix or a prefix does.
  // "/__delete__/inner.txt" is an ordinary path because its last element is inner.txt.
  const Case cases[] = {
      {"/__upload__", true, false},
      {"/dir/__upload__", true, false},
      {"/dir/__upload__/", true, false},
      {"/dir/__delete__", false, true},
      {"/file.txt/__delete__//", false, true},
      {"/__UPLOAD__", false, false},
      {"/__upload__.txt", false, false},
      {"/x__delete__", false, false},
      {"/__delete__/inner.txt", false, false},
      {"", false, false},
      {"/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::isUploaded(requestFor(c.path)), c.upload) << c.path;
    EXPECT_EQ(server::isDeleted(requestFor(c.path)), c.del) << c.path;
  }
}

// A small tree: directories with and without index.html, links to both, a dangling
// index.html link, and a file.
class IsDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.dir("plain");
    tree_.dir("indexed");
    tree_.file("indexed/index.html", "<p>x</p>");
    // An index.html that is itself a directory still counts as an index entry, so "/indexdir/"
    // gives false.
    tree_.dir("indexdir/index.html");
    tree_.dir("dangling");
    // The link's target doesn't exist. Links are followed in the lookup, so this directory counts
    // as having no index.
    tree_.link("dangling/index.html", "nowhere");
    tree_.dir("linked");
    tree_.link("linked/index.html", "../indexed/index.html");
    tree_.link("link-to-plain", "plain");
    tree_.file("file.txt", "text");
  }

  support::TempTree tree_{"folio-paths"};
  const std::string root_ = tree_.root();
};

TEST_F(IsDirTest, TrueOnlyForDirectoriesWithoutAnIndexEntry) {
  const std::pair<std::string, bool> cases[] = {
      {"/", true},
      {"/plain", true},
      {"/plain/", true},
      {"/link-to-plain/", true},
      {"/dangling/", true},
      {"/indexed/", false},
      {"/indexdir/", false},
      {"/linked/", false},
      {"/file.txt", false},
      {"/missing/", false},
      {"", true},
  };
  for (const auto& [path, dir] : cases) EXPECT_EQ(server::isDir(root_, requestFor(path)), dir) << path;
}

TEST_F(IsDirTest, NulByteNeverNamesAShorterPath) {
  using namespace std::string_literals;
  // Cut at the NUL, this path would be "/plain" and give true; the next one would be the root and
  // give true as well.
  EXPECT_FALSE(server::isDir(root_, requestFor("/plain\0"s)));
  EXPECT_FALSE(server::isDir(root_, requestFor("/\0"s)));
  // The real path keeps the byte, so that whoever opens it sees a name that does not exist.
  EXPECT_NE(server::toRealPath(root_, "/file.txt\0.bin"s).find('\0'), std::string::npos);
}

}  // namespace
