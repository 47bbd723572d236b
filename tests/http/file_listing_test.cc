// The directory listing: order, directory marks, and the escaping of references and names.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/file_server.h"
#include "http/listing.h"
#include "support/request.h"
#include "support/temp_tree.h"

namespace {

// Checks the HTML of directory listings at two levels: the text appended for one entry, and whole
// listings read from real directories. The entry test compares a table of awkward names with exact
// lines. The listing tests then cover order, size and the error for something that is not a
// directory, partly through the file handler and partly by calling the reader with an open
// descriptor.
TEST(EntryLine, EscapesTheReferenceAndTheDisplayName) {
  // The reference is escaped twice, first as a URL and then as HTML, while the shown name is
  // escaped only as HTML. So a double quote is %22 in the link and &#34; in the text, and an
  // ampersand, which the URL step leaves alone, is &amp; in both. A colon in the name gets "./" in
  // front, as "co:" would otherwise read as a URL scheme.
  const std::pair<std::string, std::string> cases[] = {
      {"with space.txt", R"(<a href="with%20space.txt">with space.txt</a>)"},
      {"dq\"uote.txt", R"(<a href="dq%22uote.txt">dq&#34;uote.txt</a>)"},
      {"amp&ersand.txt", R"(<a href="amp&amp;ersand.txt">amp&amp;ersand.txt</a>)"},
      // A name that spells a character reference links to itself, never to what it spells.
      {"&quot;.txt", R"(<a href="&amp;quot;.txt">&amp;quot;.txt</a>)"},
      {"javascript&colon;alert&lpar;1&rpar;",
       R"(<a href="javascript&amp;colon;alert&amp;lpar;1&amp;rpar;">javascript&amp;colon;alert&amp;lpar;1&amp;rpar;</a>)"},
      {"co:&amp.txt", R"(<a href="./co:&amp;amp.txt">co:&amp;amp.txt</a>)"},
      {"apos'trophe.txt", R"(<a href="apos%27trophe.txt">apos&#39;trophe.txt</a>)"},
      {"lt<gt>.txt", R"(<a href="lt%3Cgt%3E.txt">lt&lt;gt&gt;.txt</a>)"},
      {"co:lon.txt", R"(<a href="./co:lon.txt">co:lon.txt</a>)"},
      {"co:dir/", R"(<a href="./co:dir/">co:dir/</a>)"},
      {"q?mark.txt", R"(<a href="q%3Fmark.txt">q?mark.txt</a>)"},
      {"ha#sh.txt", R"(<a href="ha%23sh.txt">ha#sh.txt</a>)"},
      {"per%cent.txt", R"(<a href="per%25cent.txt">per%cent.txt</a>)"},
      {"back\\slash.txt", R"(<a href="back%5Cslash.txt">back\slash.txt</a>)"},
      {"plus+comma,semi;eq=at@$.txt",
       R"(<a href="plus+comma,semi;eq=at@$.txt">plus+comma,semi;eq=at@$.txt</a>)"},
      {"*", R"(<a href="*">*</a>)"},
      {"**", R"(<a href="%2A%2A">**</a>)"},
      {"\xc3\xbc-dir/", "<a href=\"%C3%BC-dir/\">\xc3\xbc-dir/</a>"},
      {"bad\xffname.txt", "<a href=\"bad%FFname.txt\">bad\xffname.txt</a>"},
      {"new\nline.txt", "<a href=\"new%0Aline.txt\">new\nline.txt</a>"},
      {"tab\there.txt", "<a href=\"tab%09here.txt\">tab\there.txt</a>"},
  };
  for (const auto& [name, line] : cases) {
    std::string out;
    http::appendEntryLine(out, name);
    EXPECT_EQ(out, line + "\n") << name;
  }
}

// Byte order puts "B" (0x42) before "a" (0x61) and the UTF-8 name starting with 0xc3 last. The
// names sharing "abcdefgh" check that a shorter name precedes its extensions and that differences
// after the eighth byte still count.
TEST(Listing, SortsBytewiseAndMarksOnlyRealDirectories) {
  support::TempTree tree;
  tree.file("b.txt", "");
  tree.file("B.txt", "");
  tree.file(".hidden", "");
  tree.file("\xc3\xbc.txt", "");
  for (const char* n : {"abcdefgh1", "abcdefgi", "abcdefgh", "abcdefgh10", "abcdefgh0"})
    tree.file(n, "");
  tree.dir("a");
  // A link gets no trailing slash even if its target is a directory, and a link without a target
  // is still listed.
  tree.link("link-to-dir", "a");
  tree.link("dangling", "nowhere");
  http::Recorder rec = support::record(http::fileServer(tree.root()), support::request("GET", "/"));
  EXPECT_EQ(rec.body(),
            "<pre>\n"
            "<a href=\".hidden\">.hidden</a>\n"
            "<a href=\"B.txt\">B.txt</a>\n"
            "<a href=\"a/\">a/</a>\n"
            "<a href=\"abcdefgh\">abcdefgh</a>\n"
            "<a href=\"abcdefgh0\">abcdefgh0</a>\n"
            "<a href=\"abcdefgh1\">abcdefgh1</a>\n"
            "<a href=\"abcdefgh10\">abcdefgh10</a>\n"
            "<a href=\"abcdefgi\">abcdefgi</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"dangling\">dangling</a>\n"
            "<a href=\"link-to-dir\">link-to-dir</a>\n"
            "<a href=\"%C3%BC.txt\">\xc3\xbc.txt</a>\n"
            "</pre>\n");
}

TEST(Listing, ReadsAThousandEntries) {
  support::TempTree tree;
  // Files are created from the highest number down, so creation order cannot pass for sorted
  // order. Four digits make byte order equal to number order.
  for (int i = 1000; i >= 1; --i) tree.file(fmt::format("f{:04d}.txt", i), "");
  auto body = http::readListing(sys::Fd::open(tree.root().c_str(), O_RDONLY), tree.root());
  ASSERT_TRUE(body.ok());
  // Six bytes open the listing and seven close it. Each entry takes 34: 9 before the name, 9 for
  // the name, 2 between, 9 for the name again, 4 for the closing tag and 1 for the newline.
  EXPECT_EQ(body->size(), 6 + 1000 * 34 + 7);
  EXPECT_EQ(body->substr(0, 40), "<pre>\n<a href=\"f0001.txt\">f0001.txt</a>\n");
  EXPECT_EQ(body->substr(body->size() - 41), "<a href=\"f1000.txt\">f1000.txt</a>\n</pre>\n");
}

TEST(Listing, AFailedReadNamesThePath) {
  support::TempTree tree;
  tree.file("plain.txt", "");
  // The descriptor opens well, so the failure comes from turning it into a directory stream. The
  // message carries the path given as second argument, not the one that was opened.
  auto body = http::readListing(sys::Fd::open(tree.path("plain.txt").c_str(), O_RDONLY),
                                "public/plain.txt");
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message, "fdopendir public/plain.txt: not a directory");
}

}  // namespace
