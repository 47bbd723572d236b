// The static file handler: look-up, redirects, error replies, index files and content types.
#include "http/file_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <functional>

#include "http/mime_table.h"
#include "served_tree.h"
#include "support/request.h"
#include "support/temp_tree.h"

namespace {

using support::Fields;
using support::record;
using support::request;

// Checks the static file handler as a whole: which path leads to which status, headers and body. A
// fixture builds one tree with files, directories, index files and links, and a large table sends
// requests through the handler into a recorder. Separate tests cover headers set before the
// handler runs, forms of the root directory, permissions, a FIFO and a shortage of descriptors.
// Some of them change state of the whole process, such as the working directory or the descriptor
// limit, and must put it back. The built-in extension table is checked on its own at the end.
constexpr const char* kText = "Hello, text file.\nSecond line.\n";
// Marks an expected header as one that must be missing. An empty string could not do this, as it
// would not tell a missing header from an empty one.
constexpr const char* kAbsent = "<absent>";

// Holds one tree that offers an example of each kind of entry the table asks for; the tests using
// it only read from it.
class FileServerTest : public filetest::ServedTree {
 protected:
  void SetUp() override {
    tree.file("text.txt", kText);
    // The length is given because the data begins with a NUL, at which a plain C string would end:
    // five bytes of escapes and six letters make 11.
    tree.file("binary.bin", std::string("\0\1\2\3\377binary", 11));
    tree.file("page.unknownext", "<!DOCTYPE html><p>sniffed html</p>\n");
    tree.file("app.wasm", "tiny app.wasm\n");
    tree.file("UP.HTML", "<p>upper</p>\n");
    tree.file("empty.txt", "");
    tree.dir("dir");
    tree.file("dir/a.txt", "a\n");
    tree.dir("withindex");
    tree.file("withindex/index.html", "<html><body>withindex index</body></html>\n");
    // Here index.html is itself a directory with one file in it. A request for idxdir/ must list
    // that inner directory, so inside.txt appears and other.txt does not.
    tree.dir("idxdir/index.html");
    tree.file("idxdir/index.html/inside.txt", "inside\n");
    tree.file("idxdir/other.txt", "beside\n");
    tree.link("link-to-file", "text.txt");
    tree.link("link-to-dir", "dir");
    tree.link("dangling", "no-such-target");
    serveTree();
  }

};

// One request and what its reply must show. The path is a std::string because some rows contain a
// NUL byte, which a C string could not carry.
struct Case {
  const char* name;
  const char* method;
  std::string path;
  const char* query;
  int status;
  Fields want;       // header values; kAbsent for a header that must not be there
  const char* body;  // nullptr: not compared
};

TEST_F(FileServerTest, AnswersByWhatThePathNames) {
  // The rows keep a pointer into this string, so it must outlive the table and stay unchanged.
  const std::string listingA = "<pre>\n<a href=\"a.txt\">a.txt</a>\n</pre>\n";
  // Redirect targets are relative to the requested path. For "/text.txt/" the target "../text.txt"
  // leads to the file, and for "/dir" the target "dir/" leads to "/dir/". A path ending in
  // "/index.html" is redirected from its text alone, so even a directory that does not exist gives
  // 301. A path with a NUL is 500 rather than the file named by the part before it, which would
  // otherwise be served as "/text.txt".
  const Case cases[] = {
      {"file",
       "GET",
       "/text.txt",
       "",
       200,
       {{"Content-Type", "text/plain; charset=utf-8"},
        {"Content-Length", "31"},
        {"Accept-Ranges", "bytes"},
        {"Last-Modified", filetest::kStampText}},
       kText},
      {"head has headers only", "HEAD", "/text.txt", "", 200, {{"Content-Length", "31"}}, ""},
      {"any method is served", "FROB", "/text.txt", "", 200, {{"Content-Length", "31"}}, kText},
      {"missing",
       "GET",
       "/nope.txt",
       "",
       404,
       {{"Content-Type", "text/plain; charset=utf-8"},
        {"X-Content-Type-Options", "nosniff"},
        {"Last-Modified", kAbsent}},
       "404 page not found\n"},
      {"below a file", "GET", "/text.txt/more", "", 404, {}, "404 page not found\n"},
      {"dangling link", "GET", "/dangling", "", 404, {}, "404 page not found\n"},
      {"NUL names no shorter path",
       "GET",
       std::string("/text.txt\0.bin", 14),
       "",
       500,
       {},
       "500 Internal Server Error\n"},
      {"NUL before a slash", "GET", std::string("/dir\0/a.txt", 11), "", 500, {}, nullptr},
      {"index.html redirect keeps the query",
       "GET",
       "/withindex/index.html",
       "a=1&b",
       301,
       {{"Location", "./?a=1&b"}, {"Content-Type", kAbsent}},
       ""},
      {"index.html redirect before any look-up",
       "GET",
       "/nowhere/index.html",
       "",
       301,
       {{"Location", "./"}},
       ""},
      {"file with a slash", "GET", "/text.txt/", "", 301, {{"Location", "../text.txt"}}, ""},
      {"file with a slash and query",
       "GET",
       "/text.txt/",
       "q=1",
       301,
       {{"Location", "../text.txt?q=1"}},
       ""},
      {"directory without a slash", "GET", "/dir", "x", 301, {{"Location", "dir/?x"}}, ""},
      {"link to a directory without a slash",
       "GET",
       "/link-to-dir",
       "",
       301,
       {{"Location", "link-to-dir/"}},
       ""},
      {"directory listing",
       "GET",
       "/dir/",
       "",
       200,
       {{"Content-Type", "text/html; charset=utf-8"},
        {"Last-Modified", filetest::kStampText},
        {"Accept-Ranges", kAbsent}},
       listingA.c_str()},
      {"listing through a link", "GET", "/link-to-dir/", "", 200, {}, listingA.c_str()},
      {"index.html served",
       "GET",
       "/withindex/",
       "",
       200,
       {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", "42"}},
       "<html><body>withindex index</body></html>\n"},
      {"index.html that is a directory is listed",
       "GET",
       "/idxdir/",
       "",
       200,
       {},
       "<pre>\n<a href=\"inside.txt\">inside.txt</a>\n</pre>\n"},
      {"link to a file", "GET", "/link-to-file", "", 200, {{"Content-Length", "31"}}, kText},
      {"unrooted path (CONNECT)",
       "CONNECT",
       "",
       "",
       200,
       {{"Content-Type", "text/html; charset=utf-8"}},
       nullptr},
      {"unclean path is cleaned", "CONNECT", "/dir/../text.txt", "", 200, {}, kText},
      {"sniffed binary",
       "GET",
       "/binary.bin",
       "",
       200,
       {{"Content-Type", "application/octet-stream"}},
       nullptr},
      {"sniffed html",
       "GET",
       "/page.unknownext",
       "",
       200,
       {{"Content-Type", "text/html; charset=utf-8"}},
       nullptr},
      {"extension table",
       "GET",
       "/app.wasm",
       "",
       200,
       {{"Content-Type", "application/wasm"}},
       nullptr},
      {"extension in upper case",
       "GET",
       "/UP.HTML",
       "",
       200,
       {{"Content-Type", "text/html; charset=utf-8"}},
       nullptr},
      {"empty file",
       "GET",
       "/empty.txt",
       "",
       200,
       {{"Content-Length", "0"}, {"Content-Type", "text/plain; charset=utf-8"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Recorder rec = record(serve, request(c.method, c.path, c.query));
    EXPECT_EQ(rec.status(), c.status);
    // Only the headers named in the row are compared; others in the reply do not matter.
    for (const auto& [name, value] : c.want) {
      if (value == kAbsent) {
        EXPECT_FALSE(rec.header().has(name)) << name;
      } else {
        EXPECT_EQ(rec.header().get(name), value) << name;
      }
    }
    // A null pointer skips the comparison, while an empty string demands an empty body.
    if (c.body) {
      EXPECT_EQ(rec.body(), c.body);
    }
  }
}

// The header is set on the recorder before the handler runs, as an earlier stage would do. Reading
// all values, and not just one, shows that no second type was added next to it.
TEST_F(FileServerTest, KeepsAContentTypeAStageSet) {
  http::Recorder rec;
  rec.header().set("Content-Type", "image/x-custom");
  auto r = request("GET", "/text.txt");
  serve(rec, r);
  EXPECT_EQ(rec.header().values("Content-Type"), std::vector<std::string>{"image/x-custom"});
  EXPECT_EQ(rec.body(), kText);
}

// The size on disk does not describe the body once it is encoded, so the handler leaves the length
// out. Nothing encodes in this test, so the body is still the plain text.
TEST_F(FileServerTest, SetsNoContentLengthUnderAContentEncoding) {
  http::Recorder rec;
  rec.header().set("Content-Encoding", "gzip");
  auto r = request("GET", "/text.txt");
  serve(rec, r);
  EXPECT_EQ(rec.status(), 200);
  EXPECT_FALSE(rec.header().has("Content-Length"));
  EXPECT_EQ(rec.body(), kText);
}

// Length and type were set for a PDF, but the 404 carries its own text. Keeping 999 would announce
// far more bytes than are sent, so the length goes and the type is replaced.
TEST_F(FileServerTest, ErrorReplyDropsALengthSetForOtherContent) {
  http::Recorder rec;
  rec.header().set("Content-Length", "999");
  rec.header().set("Content-Type", "application/pdf");
  auto r = request("GET", "/nope.pdf");
  serve(rec, r);
  EXPECT_EQ(rec.status(), 404);
  EXPECT_FALSE(rec.header().has("Content-Length"));
  EXPECT_EQ(rec.header().get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(FileServerRoot, EmptyRootIsTheCurrentDirectoryAndMissingRootIs404) {
  support::TempTree tree;
  tree.file("here.txt", "here\n");
  // The working directory belongs to the whole process, so it is noted here and set back right
  // after the reply is recorded, before the checks and before the tree goes away.
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(tree.root());
  http::Recorder here = record(http::fileServer(""), request("GET", "/here.txt"));
  std::filesystem::current_path(cwd);
  EXPECT_EQ(here.status(), 200);
  EXPECT_EQ(here.body(), "here\n");

  http::Recorder missing = record(http::fileServer(tree.path("nope")), request("GET", "/"));
  EXPECT_EQ(missing.status(), 404);
}

TEST(FileServerRoot, ARootWithDotsOrSlashesServesTheSameTree) {
  support::TempTree tree;
  tree.dir("public");
  tree.file("public/x.txt", "x\n");
  // The three spellings name one directory: a trailing slash, a step out and back in, and a single
  // dot in the middle.
  for (std::string root :
       {tree.path("public/"), tree.path("public/../public"), tree.path("./public")}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(record(http::fileServer(root), request("GET", "/x.txt")).body(), "x\n");
    // Climbing above the root ends at the root.
    EXPECT_EQ(record(http::fileServer(root), request("CONNECT", "/../../x.txt")).body(), "x\n");
  }
}

// Runs check as an unprivileged user: as root in a child process that drops to "nobody".
bool asUnprivileged(const std::function<bool()>& check) {
  // Without root rights the mode bits already apply, so the check can run in this process.
  if (::geteuid() != 0) return check();
  // Root is not bound by the mode bits, so the rights have to be dropped. Doing it in a child
  // leaves the test process itself as root for the tests that follow.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: after setuid the process no longer has the right to change it. If
    // either call fails, check is not run and the child reports failure.
    bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    ::_exit(dropped && check() ? 0 : 1);
  }
  // The child's result comes back only as its exit status, which is why check returns a bool; a
  // gtest failure recorded in the child would be lost. A failed fork, a failed wait or a child
  // ended by a signal all count as false.
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(FileServerPermissions, UnreadableEntriesAre403) {
  // The root is then opened to other users, because a different user must be able to enter it;
  // otherwise open.txt would be refused as well and the test could not tell the entries apart.
  support::TempTree tree;
  ::chmod(tree.root().c_str(), 0755);
  tree.file("secret.txt", "secret\n");
  tree.file("open.txt", "open\n");
  tree.dir("locked");
  ::chmod(tree.path("secret.txt").c_str(), 0);
  ::chmod(tree.path("locked").c_str(), 0);
  auto serve = http::fileServer(tree.root());
  // The readable file is requested alongside the two locked entries, so a handler that refuses
  // everything fails too.
  EXPECT_TRUE(asUnprivileged([&] {
    return record(serve, request("GET", "/secret.txt")).body() == "403 Forbidden\n" &&
           record(serve, request("GET", "/locked/")).status() == 403 &&
           record(serve, request("GET", "/open.txt")).body() == "open\n";
  }));
  ::chmod(tree.path("locked").c_str(), 0755);
}

TEST(FileServerSpecial, AFifoIsAnsweredWithoutBlocking) {
  support::TempTree tree;
  // Opening a FIFO for reading normally waits until some process opens it for writing. No one does
  // here, so a blocking open would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0644), 0);
  http::Recorder rec = record(http::fileServer(tree.root()), request("GET", "/pipe"));
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.header().get("Content-Length"), "0");
  EXPECT_EQ(rec.body(), "");
}

// Running out of descriptors is a server fault, not a missing file: 500, never 404.
TEST(FileServerSpecial, AnOpenFailureOtherThanMissingIs500) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime itself needs descriptors while the limit is reached";
#endif
  support::TempTree tree;
  tree.file("small.txt", "small\n");
  tree.file("sub/inner.txt", "x");
  // The handler is created while descriptors are still available, so that only the requests meet
  // the limit.
  http::Handler serve = http::fileServer(tree.root());
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The kernel hands out the lowest free number, so this open finds the first one that a later
  // open would get.
  int probe = ::open("/dev/null", O_RDONLY);  // the lowest free descriptor
  ASSERT_GE(probe, 0);
  ::close(probe);
  // The limit is one more than the highest number allowed. If the probe got 3, a limit of 3
  // permits only 0 to 2, so the next open fails while those already open keep working. The hard
  // limit is kept as it was, so the soft one can be raised again.
  struct rlimit tight = {static_cast<rlim_t>(probe), saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Both replies are only recorded here and checked once the limit is back, so the checks do not
  // themselves run short of descriptors.
  http::Recorder file = record(serve, request("GET", "/small.txt"));
  // This path gives 404 in normal times because small.txt is no directory. With no descriptor to
  // find that out, the answer must be 500.
  http::Recorder below = record(serve, request("GET", "/small.txt/inner"));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(file.status(), 500);
  EXPECT_EQ(file.body(), "500 Internal Server Error\n");
  EXPECT_EQ(below.status(), 500);
  // With descriptors back, a name below a file is missing again.
  EXPECT_EQ(record(serve, request("GET", "/small.txt/inner")).status(), 404);
}

}  // namespace

namespace {

// The extension is passed with its dot. An empty result means that the table has no entry, and the
// handler then judges by content: text.txt gets its plain text type that way. Adding ".txt" to the
// table would therefore change this test even if the replies stayed the same.
TEST(ExtensionTable, IsBuiltInAndIgnoresLetterCase) {
  const std::pair<const char*, const char*> cases[] = {
      {".html", "text/html; charset=utf-8"},
      {".JPG", "image/jpeg"},
      {".Js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      // Not in the table, whatever the machine's MIME database says: these get sniffed.
      {".txt", ""},
      {".md", ""},
      {".epub", ""},
      {".jpgx", ""},
      {".", ""},
      {"", ""},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(http::typeByExtension(ext), type) << ext;
}

}  // namespace
