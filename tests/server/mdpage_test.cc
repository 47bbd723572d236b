/*
 * Sends requests through the Markdown page handler over a temporary tree and compares the replies
 * with pages built here. The fixture fills the tree before each test, and get() wraps a next
 * handler that only notes that it was called, so a reply tells whether the request was answered or
 * passed on. Expected bodies come from page(), which puts the same CSS and wrapper around a
 * fragment. Where a document has text, that fragment mostly comes from the engine itself, so the
 * tests pin the wrapping rather than the Markdown dialect.
 */
#include "server/mdpage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/recorder.h"
#include "md/render.h"
#include "support/request.h"
#include "support/temp_tree.h"

namespace {

const std::string kCss = "\n<style>body > div { margin: auto; }</style>";

class MdPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.dir("notes");
    // x.md and y.md are directories named like documents. Only y.md holds an index.html, and that
    // decides between passing on and a read error.
    tree_.dir("x.md");
    tree_.dir("y.md");
    tree_.file("y.md/index.html", "<p>i</p>");
    tree_.file("notes/a.md", "# One\n\n## Two\n\ntext\n");
    tree_.file("notes/A.MD", "# Upper\n");
    tree_.file("notes/plain.md", "Just a paragraph.\n");
    tree_.file("notes/empty.md");
    // The three forms a nav tag can take in a document: bare, with an attribute, and inside a code
    // span. Only the first may be changed.
    tree_.file("notes/nav.md", "<nav>\nraw\n</nav>\n\n<nav id=\"keep\">x</nav>\n\n`<nav>`\n");
  }

  struct Reply {
    bool passed;  // the next handler answered
    int status;
    std::string body;
    http::Header header;
  };

  Reply get(const std::string& path, bool enabled = true, const std::string& mdClass = "phb") {
    bool passed = false;
    auto h = server::withMD(root_, enabled, kCss, mdClass,
                            [&](http::ResponseWriter&, http::Request&) { passed = true; });
    http::Request r = support::request("GET", path);
    http::Recorder w;
    w.header().set("Content-Type", "text/html");  // as the media step sets it for ".md"
    h(w, r);
    return {passed, w.status(), w.body(), w.header()};
  }

  std::string page(const std::string& fragment,
                   const std::string& divOpen = "<div class=\"phb\">") {
    return kCss + "\n" + divOpen + fragment + "\n</div>";
  }

  support::TempTree tree_{"mdpage"};
  // Initialised from tree_, so it must stay declared after it.
  const std::string root_ = tree_.root();
};

TEST_F(MdPageTest, RendersMarkdownFilesIntoThePage) {
  std::string fragment = md::RenderMarkdown("# One\n\n## Two\n\ntext\n");
  ASSERT_EQ(fragment.rfind("<nav>\n", 0), 0u)
      << "the engine's table of contents opens the fragment";
  Reply r = get("/notes/a.md");
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.status, 200);
  // substr(5) drops the five characters of the bare nav tag, which the assertion above has shown
  // to be there, and the tag with the class takes their place.
  EXPECT_EQ(r.body, page("<nav class=\"toc\">" + fragment.substr(5)));
  // It replaces the media row's "text/html": without a charset browsers garble UTF-8 text.
  EXPECT_EQ(r.header.get("Content-Type"), "text/html; charset=utf-8");

  // An empty document still gets the CSS and the wrapper; its fragment is a single newline.
  EXPECT_EQ(get("/notes/empty.md").body, page("\n"));
  EXPECT_EQ(get("/notes/plain.md").body, page(md::RenderMarkdown("Just a paragraph.\n")));
}

TEST_F(MdPageTest, EveryBareNavTagGetsTheClass) {
  std::string body = get("/notes/nav.md").body;
  EXPECT_EQ(body.find("<nav>"), std::string::npos);
  EXPECT_NE(body.find("<nav class=\"toc\">\nraw"), std::string::npos);
  EXPECT_NE(body.find("<nav id=\"keep\">"), std::string::npos);
  EXPECT_NE(body.find("&lt;nav&gt;"), std::string::npos);  // code stays escaped text
}

TEST_F(MdPageTest, ClassIsQuoted) {
  // The quote in the class comes out with a backslash before it, as in a string literal, while the
  // blank and the braces stay as they are.
  EXPECT_EQ(get("/notes/empty.md", true, "a\"b {c}").body,
            page("\n", "<div class=\"a\\\"b {c}\">"));
  EXPECT_EQ(get("/notes/empty.md", true, "").body, page("\n", "<div class=\"\">"));
}

TEST_F(MdPageTest, OtherRequestsGoOn) {
  // The suffix is compared with its case, must end the whole path and must not merely start a
  // longer one. /x.md has the right suffix but is a directory without an index.html.
  for (std::string path : {"/notes/A.MD", "/notes/", "/x.md", "/x.md/", "/notes/a.mdx",
                           "/notes.md/x", "/notes/a.markdown"}) {
    EXPECT_TRUE(get(path).passed) << path;
  }
  EXPECT_TRUE(get("/notes/a.md", false).passed);
}

// A FIFO or device named like a document has nothing to convert: it is not opened for
// blocking, not read without end, and the file handler answers it as any such file.
TEST_F(MdPageTest, SpecialFilesGoOnWithoutBlocking) {
  ASSERT_EQ(::mkfifo((root_ + "/notes/pipe.md").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (root_ + "/notes/zero.md").c_str()), 0);
  EXPECT_TRUE(get("/notes/pipe.md").passed);
  EXPECT_TRUE(get("/notes/zero.md").passed);
}

TEST_F(MdPageTest, UnreadableFilesGetTheErrorReply) {
  struct Case {
    std::string path;
    std::string text;
  };
  // The length 15 counts 11 bytes of "/notes/a.md", the NUL and ".md". Without it the string would
  // end at the NUL and name the existing a.md.
  std::vector<Case> cases = {
      {"/missing.md", "open " + root_ + "/missing.md: no such file or directory"},
      {"/y.md", "read " + root_ + "/y.md: is a directory"},
      {std::string("/notes/a.md\0.md", 15),
       "open " + root_ + "/notes/a.md" + std::string(1, '\0') + ".md: invalid argument"},
  };
  // Permission bits don't stop root from reading, so this case makes sense for other users only.
  if (geteuid() != 0) {
    std::ofstream(root_ + "/secret.md") << "s";
    chmod((root_ + "/secret.md").c_str(), 0);
    cases.push_back({"/secret.md", "open " + root_ + "/secret.md: permission denied"});
  }
  for (const Case& c : cases) {
    Reply r = get(c.path);
    EXPECT_FALSE(r.passed) << c.path;
    EXPECT_EQ(r.status, 500) << c.path;
    EXPECT_EQ(r.body, c.text + "\n") << c.path;
    EXPECT_EQ(r.header.get("Content-Type"), "text/plain; charset=utf-8") << c.path;
    EXPECT_EQ(r.header.get("X-Content-Type-Options"), "nosniff") << c.path;
  }
}

}  // namespace
