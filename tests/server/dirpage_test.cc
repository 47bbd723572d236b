#include "server/dirpage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http/file_server.h"
#include "http/listing.h"
#include "http/recorder.h"
#include "support/request.h"
#include "support/temp_tree.h"
#include "text/escape.h"
#include "text/quote.h"

namespace {

const std::string kMeta =
    "\n      <head>\n         <meta charset=\"UTF-8\"/>\n         <meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1.0\"/>\n      </head>\n   ";
const std::string kForm =
    "\n      <form enctype=\"multipart/form-data\" action=\"./__upload__\" method=\"post\">\n"
    "         <input type=\"file\" name=\"file\" required/>\n         <input type=\"submit\" "
    "value=\"upload\"/>\n      </form>\n   ";
const std::string kParent =
    "<a href=\"..\"><input type=\"button\" style=\"padding: .15em 4em .35em 4em\" "
    "value=\"..\"/></a>\n";

// The delete-button line for reference v and entry line, spelled out from the template.
std::string button(const std::string& v, const std::string& line, const std::string& quoted) {
  return "<a href=\"" + v +
         "/__delete__\"><input type=\"button\" value=\"&#10060;\" "
         "style=\"padding: .40em 1em .10em 1em; margin-right: .5em\" onclick='return "
         "confirm(\"Delete \"+" +
         quoted + "+\"?\");'></input></a> " + line;
}
std::string button(const std::string& v, const std::string& line) {
  return button(v, line, "\"" + v + "\"");
}

TEST(DirectoryPage, HeadAndFormAreFixedTexts) {
  http::Recorder w;
  server::writeMeta(w);
  EXPECT_EQ(w.body(), kMeta);
  EXPECT_EQ(w.body().size(), 145u);
  http::Recorder f;
  server::writeForm(f);
  EXPECT_EQ(f.body(), kForm);
  EXPECT_EQ(f.body().size(), 195u);
  EXPECT_TRUE(w.header().empty());
  EXPECT_TRUE(f.header().empty());
}

TEST(AddDeleteButtons, RewritesEntryLinesOnly) {
  const std::string img = "<a href=\"img/\">img/</a>";
  const std::string notes = "<a href=\"notes.md\">notes.md</a>";
  struct Case {
    const char* what;
    std::string listing;
    bool ro;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"listing", "<pre>\n" + img + "\n" + notes + "\n</pre>\n", false,
       "<pre>\n" + button("img/", img) + "\n" + button("notes.md", notes) + "\n</pre>\n\n"},
      {"read-only", "<pre>\n" + img + "\n</pre>\n", true, "<pre>\n" + img + "\n</pre>\n\n"},
      {"empty directory", "<pre>\n</pre>\n", false, "<pre>\n</pre>\n\n"},
      {"empty body", "", false, "\n"},
      {"no final line feed", notes, false, button("notes.md", notes) + "\n"},
      {"entry mark without a reference", "<a href=\"open", false, "<a href=\"open\n"},
      {"reference without the entry mark", "x href=\"a\"", false, "x href=\"a\"\n"},
      {"first reference wins", "<a href=\"one\"><a href=\"two\">", false,
       button("one", "<a href=\"one\"><a href=\"two\">") + "\n"},
      {"the match may span a later href", "<a href=\"x href=\"", false,
       button("x href=", "<a href=\"x href=\"") + "\n"},
      {"error text", "403 Forbidden\n", false, "403 Forbidden\n\n"},
      {"the link keeps the entry line's \"&amp;\"", "<a href=\"a&amp;b\">a&amp;b</a>", false,
       button("a&amp;b", "<a href=\"a&amp;b\">a&amp;b</a>", "\"a&amp;b\"") + "\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(server::addDeleteButtons(c.listing, c.ro), c.want) << c.what;
}

// Decodes the character references a browser resolves in an attribute value.
std::string decodeAttribute(const std::string& s) {
  const std::vector<std::pair<std::string, std::string>> refs = {{"&amp;", "&"},  {"&quot;", "\""},
                                                                 {"&lpar;", "("}, {"&rpar;", ")"},
                                                                 {"&#39;", "'"},  {"&#34;", "\""}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    for (const auto& [ref, ch] : refs) {
      if (s.compare(i, ref.size(), ref) == 0) {
        out += ch;
        i += ref.size();
        done = true;
        break;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// The value of the attribute that begins at the first occurrence of lead in s.
std::string attributeAfter(const std::string& s, const std::string& lead, char quote) {
  size_t start = s.find(lead);
  if (start == std::string::npos) return "(none)";
  start += lead.size();
  return s.substr(start, s.find(quote, start) - start);
}

// What the browser makes of the page's links and script: no entry name can leave the confirm
// string, and no name that spells a character reference ("&colon;") turns into another
// address: both links lead to the reference itself.
TEST(AddDeleteButtons, NoEntryNameCanLeaveItsLinkOrTheScriptString) {
  for (std::string name : {"x&quot;+alert&lpar;1&rpar;+&quot;", "javascript&colon;alert&lpar;1&rpar;",
                           "a&b", "&#39;);alert(1);//", "plain"}) {
    SCOPED_TRACE(name);
    std::string v = text::escapePath(name);
    std::string line;
    http::appendEntryLine(line, name);
    line.pop_back();  // its line feed
    std::string out = server::addDeleteButtons(line, false);
    std::string script = attributeAfter(out, "onclick='", '\'');
    EXPECT_EQ(decodeAttribute(script), "return confirm(\"Delete \"+" + text::quote(v) + "+\"?\");");
    EXPECT_EQ(decodeAttribute(attributeAfter(out, "<a href=\"", '"')), v + "/__delete__");
    EXPECT_EQ(decodeAttribute(attributeAfter(out, "</a> <a href=\"", '"')), v);
  }
}

class WithDelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.dir("docs/img");
    tree_.dir("withindex");
    tree_.file("docs/notes.md", "# Notes\n");
    tree_.file("withindex/index.html", "<p>index</p>");
    tree_.file("file.txt", "text");
  }

  std::string page(bool ro, const std::string& path, http::Handler next, http::Recorder& w) {
    http::Request r = support::request("GET", path);
    server::withDel(root_, ro, std::move(next))(w, r);
    return w.body();
  }

  support::TempTree tree_{"dirpage"};
  const std::string root_ = tree_.root();
};

TEST_F(WithDelTest, OtherRequestsPassUntouched) {
  for (std::string path : {"/file.txt", "/withindex/", "/missing/", "/docs/notes.md"}) {
    http::ResponseWriter* seen = nullptr;
    http::Recorder w;
    page(
        false, path,
        [&](http::ResponseWriter& inner, http::Request&) {
          seen = &inner;
          inner.header().set("X-Inner", "1");
          inner.writeHeader(404);
        },
        w);
    EXPECT_EQ(seen, &w) << path;
    EXPECT_EQ(w.status(), 404) << path;
    EXPECT_EQ(w.header().get("X-Inner"), "1") << path;
  }
}

TEST_F(WithDelTest, InnerStatusAndHeadersAreDropped) {
  http::Recorder w;
  std::string body = page(
      false, "/docs/",
      [](http::ResponseWriter& inner, http::Request&) {
        inner.header().set("Location", "elsewhere/");
        inner.header().set("Content-Type", "text/html; charset=utf-8");
        inner.writeHeader(301);
      },
      w);
  EXPECT_EQ(body, kParent + "\n");
  EXPECT_EQ(w.status(), 200);
  EXPECT_TRUE(w.header().empty());
}

// A directory without its final "/" gets the file handler's redirect to the path with it: a
// page at that address would resolve its relative links against the parent directory.
TEST_F(WithDelTest, DirectoryWithoutItsSlashIsRedirected) {
  for (bool ro : {false, true}) {
    http::Recorder w;
    std::string body = page(ro, "/docs", http::fileServer(root_), w);
    EXPECT_EQ(body, "") << "ro " << ro;
    EXPECT_EQ(w.status(), 301) << "ro " << ro;
    EXPECT_EQ(w.header().get("Location"), "docs/") << "ro " << ro;
  }
}

TEST_F(WithDelTest, WholePageWithTheFileServer) {
  for (bool ro : {false, true}) {
    http::Recorder w;
    std::string body = page(ro, "/docs/", http::fileServer(root_), w);
    const std::string img = "<a href=\"img/\">img/</a>";
    const std::string notes = "<a href=\"notes.md\">notes.md</a>";
    std::string want = ro ? kParent + "<pre>\n" + img + "\n" + notes + "\n</pre>\n\n"
                          : kParent + "<pre>\n" + button("img/", img) + "\n" +
                                button("notes.md", notes) + "\n</pre>\n\n";
    EXPECT_EQ(body, want) << "ro " << ro;
    EXPECT_TRUE(w.header().empty());
  }
}

}  // namespace
