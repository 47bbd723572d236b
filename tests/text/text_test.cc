/*
 * Pins the text helpers and error values to exact results: tables of inputs for quoting, escaping
 * and path cleaning, and a second answer to compare with for path cleaning and substring search.
 * The path comparison goes through every short string over three characters, the search comparison
 * through pseudo-random texts from a fixed seed. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/error.h"
#include "text/escape.h"
#include "text/path.h"
#include "text/quote.h"
#include "text/search.h"

namespace {

TEST(Quote, EscapesAsGoStrconv) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", R"("")"},
      {"phb", R"("phb")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable non-ASCII kept
      {"\xff", R"("\xff")"},                                          // invalid byte
      {"\xc3", R"("\xc3")"},                                          // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                          // surrogate
      {"\xc2\xa0", R"("\u00a0")"},                                    // no-break space
      {"\xc2\x85", R"("\u0085")"},                                    // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},                                // zero-width space
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                        // language tag
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                   // emoji printable
  };
  for (const auto& c : cases) EXPECT_EQ(text::quote(c.in), c.want) << c.in;
}

TEST(HtmlEscape, FiveSpecialBytes) {
  EXPECT_EQ(text::htmlEscape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
  EXPECT_EQ(text::htmlEscape("plain é"), "plain é");
}

TEST(EscapePath, KeepsPathSafeBytes) {
  EXPECT_EQ(text::escapePath("a-._~$&+,/:;=@Z9"), "a-._~$&+,/:;=@Z9");
  EXPECT_EQ(text::escapePath("a b?#%\"\xc3\xa9"), "a%20b%3F%23%25%22%C3%A9");
  // Unlike escapePath, this keeps the space and writes lower-case hex digits.
  EXPECT_EQ(text::hexEscapeNonAscii("/a b/\xc3\xa9"), "/a b/%c3%a9");
}

TEST(UnescapePath, DecodesOrNamesTheBadEscape) {
  // A plus stays a plus, and hex digits may mix cases, as in %c3%A9.
  auto ok = text::unescapePath("/a%20b%2Fc+d%c3%A9");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "/a b/c+d\xc3\xa9");
  auto nul = text::unescapePath("/a%00b");
  ASSERT_TRUE(nul.ok());
  EXPECT_EQ(*nul, std::string("/a\0b", 4));
  // An escape cut short by the end of the input is quoted as far as it goes.
  const std::pair<const char*, const char*> bad[] = {
      {"/a%zz", R"(invalid URL escape "%zz")"},
      {"/a%4", R"(invalid URL escape "%4")"},
      {"/a%", R"(invalid URL escape "%")"},
  };
  for (auto [in, msg] : bad) {
    auto r = text::unescapePath(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().message, msg);
  }
}

TEST(CleanPath, LexicalRules) {
  // A rooted path cannot climb above the root, so /../a gives /a; a relative one keeps each .. it
  // cannot cancel, so a/../.. gives a single one.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"/", "/"},          {"//a//b/", "/a/b"},   {"/./a/.", "/a"},
      {"/a/../b", "/b"},  {"/../a", "/a"},     {"/..", "/"},          {"a/../..", ".."},
      {"../../a", "../../a"}, {"a/b/../../..", ".."}, {"./public", "public"}, {"public/", "public"},
      {"/a/b/c/../../d", "/a/d"}, {"...", "..."}, {"/a/..b", "/a/..b"},
      {"/a/b.txt", "/a/b.txt"}, {"a", "a"}, {".", "."}, {"/a/.b", "/a/.b"}, {"/a/b/..", "/a"},
      {"/a/b/.", "/a/b"}, {"a//b", "a/b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(text::cleanPath(in), want) << in;
}

// The lexical rules by element, written plainly: every path over a few bytes gets the same
// answer from it as from cleanPath, clean ones (returned as they are) and all others.
std::string cleanByElements(const std::string& path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string> kept;
  size_t i = 0;
  // Equality is let in so that an empty path or a trailing slash yields one last empty element,
  // which is skipped; i then passes the size and the loop ends.
  while (i <= path.size()) {
    size_t end = std::min(path.find('/', i), path.size());
    std::string e = path.substr(i, end - i);
    i = end + 1;
    if (e.empty() || e == ".") continue;
    // A .. cancels the name before it but never another .., so ../../a keeps both; with nothing to
    // cancel it is dropped in a rooted path.
    if (e == ".." && !kept.empty() && kept.back() != "..") kept.pop_back();
    else if (e != ".." || !rooted) kept.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < kept.size(); ++k) out += (k ? "/" : "") + kept[k];
  return out.empty() ? "." : out;
}

TEST(CleanPath, AgreesWithTheRulesByElement) {
  const char alphabet[] = {'a', '.', '/'};
  for (int length = 0; length <= 7; ++length) {
    int total = 1;
    for (int k = 0; k < length; ++k) total *= 3;
    // The digits of code in base 3 pick the characters, lowest first: for length 2, code 5 gives
    // digits 2 and 1, the path "/.".
    for (int code = 0; code < total; ++code) {
      std::string path;
      for (int k = 0, c = code; k < length; ++k, c /= 3) path += alphabet[c % 3];
      ASSERT_EQ(text::cleanPath(path), cleanByElements(path)) << path;
    }
  }
}

// Callers decide by an error's code, never by its text.
TEST(Error, CarriesACodeBesideItsText) {
  folio::Error plain{"text only"};
  EXPECT_FALSE(plain.code);
  folio::Error sys = folio::systemError("open x: no such file or directory", ENOENT);
  EXPECT_EQ(sys.code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(sys.message, "open x: no such file or directory");
  folio::Status own = folio::fail("already exists", folio::Errc::alreadyExists);
  // A Status tests true when it holds an error, so this guards the dereferences below.
  ASSERT_TRUE(own);
  EXPECT_EQ(own->code, folio::Errc::alreadyExists);
  EXPECT_NE(own->code, folio::Errc::refused);
  EXPECT_NE(own->code, std::errc::file_exists);  // the project's codes are a category of their own
  EXPECT_STREQ(own->code.category().name(), "folio");
}

}  // namespace

// Every needle length and every place, the last bytes and the 16-byte steps included,
// over texts that hold the needle's first byte often: the answer of string_view::find.
TEST(FindText, AgreesWithFind) {
  uint32_t seed = 12345;
  // Takes 15 bits from the upper half of the state, since the low bits of such a generator repeat
  // after short periods.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  const char bytes[] = "<nav>a";
  for (int round = 0; round < 20000; ++round) {
    std::string hay(next() % 70, 'x');
    for (char& c : hay) c = bytes[next() % 6];
    std::string needle(1 + next() % 6, 'x');
    for (char& c : needle) c = bytes[next() % 6];
    // About half the rounds plant the needle, as chance matches of longer ones are rare. The + 1
    // lets it end on the last byte: with 20 and 6 bytes the place is 0 to 14.
    if (next() % 2 && hay.size() >= needle.size()) hay.replace(next() % (hay.size() - needle.size() + 1), needle.size(), needle);
    ASSERT_EQ(text::findText(hay, needle), std::string_view(hay).find(needle)) << hay << " / " << needle;
  }
  // The rounds above draw needles of 1 to 6 bytes, so the empty one is checked here.
  EXPECT_EQ(text::findText("abc", ""), 0u);
  EXPECT_EQ(text::findText("", "<nav>"), std::string_view::npos);
}
