// Tests of the Markdown engine: the dialect's rules, the contents list, the
// ids, the smart punctuation, and inputs that must neither crash nor hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "md/ids.h"
#include "md/render.h"

namespace {

using md::RenderMarkdown;

// The search is for plain bytes, so markup and entities must be spelled exactly as the renderer
// writes them. An empty part is found in every string.
bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Rows are filled by brace initialisation, so the order of the fields matters: name, input,
// expected.
struct Case {
  const char* name;
  // A string built from a literal ends at the first NUL byte, so an input that holds a NUL has to
  // be given with its length, as the invalid bytes case in PathologicalInputsGiveAFragment does.
  std::string input;
  std::string expected;  // exact output
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row, with its
// name to tell the rows apart.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(RenderMarkdown(c.input), c.expected) << c.name;
  }
}

// For rules that concern a small part of the page. An empty absent list checks nothing, and the
// strings in present may stand in any order and any number of times.
struct Has {
  const char* name;
  std::string input;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// Neither order nor count is checked: two expected tags that come out swapped still pass. Where
// the order counts, use runCases, or search with a moving position as the heading id tests do.
void runHas(const std::vector<Has>& cases) {
  for (const Has& c : cases) {
    std::string out = RenderMarkdown(c.input);
    for (const std::string& p : c.present) EXPECT_TRUE(contains(out, p)) << c.name << ": no " << p << " in\n" << out;
    for (const std::string& a : c.absent) EXPECT_FALSE(contains(out, a)) << c.name << ": " << a << " in\n" << out;
  }
}

// The level 2 headings form a list inside the item of One, before that item's closing tag, and
// Four is the next item of the outer list. Headings that follow each other at one level are
// separated by a blank line in the list.
TEST(TableOfContents, FourHeadingsGiveTheNestedListInFrontOfTheBody) {
  std::string out = RenderMarkdown("# One\n\n## Two\n\n## Three\n\n# Four\n");
  const std::string nav =
      "<nav>\n"
      "\n<ul>\n<li><a href=\"#one\">One</a>"
      "\n<ul>\n<li><a href=\"#two\">Two</a>"
      "</li>\n\n<li><a href=\"#three\">Three</a>"
      "</li>\n</ul>"
      "</li>\n\n<li><a href=\"#four\">Four</a>"
      "</li>\n</ul>"
      "\n\n</nav>\n";
  // This has to be an ASSERT. If the page were shorter than nav, the substr on the next line would
  // throw, but a short page already differs here and ends the test.
  ASSERT_EQ(out.substr(0, nav.size()), nav);
  std::string body = out.substr(nav.size());
  std::size_t one = body.find("<h1 id=\"one\">One</h1>");
  std::size_t two = body.find("<h2 id=\"two\">Two</h2>");
  std::size_t three = body.find("<h2 id=\"three\">Three</h2>");
  std::size_t four = body.find("<h1 id=\"four\">Four</h1>");
  // npos is the largest value of its type, so checking only the last position is enough. Once four
  // is known to be found, the chain of less-than checks below fails if one, two or three was not.
  ASSERT_NE(four, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_LT(three, four);
}

// Starting at level 3 opens three lists at once, and the two outer items carry no link because no
// heading stands for them. Going back to level 1 closes the two inner lists, and Top becomes the
// second item of the outermost one.
TEST(TableOfContents, LevelStepsOpenOneListPerLevel) {
  std::string out = RenderMarkdown("### Deep\n\n# Top\n");
  // Everything up to the closing tag is compared, so stray text ahead of the list would fail too.
  // If the closing tag is not found, the whole page is compared and the check fails.
  EXPECT_EQ(out.substr(0, out.find("\n\n</nav>\n")),
            "<nav>\n\n<ul>\n<li>\n<ul>\n<li>\n<ul>\n<li><a href=\"#deep\">Deep</a>"
            "</li>\n</ul></li>\n</ul></li>\n\n<li><a href=\"#top\">Top</a></li>\n</ul>");
}

// A title block becomes an h1 with a class and no id, and it does not count as a heading for the
// list. Empty input still gives one line feed, which keeps the rule that a page ends in one.
TEST(TableOfContents, AbsentWithoutHeadingsAndForTitleBlocks) {
  runCases({
      {"empty input", "", "\n"},
      {"no headings", "Just text.\n", "<p>Just text.</p>\n\n"},
      {"only a title block", "% The Title\n\nBody.\n",
       "<h1 class=\"title\">The Title</h1>\n\n<p>Body.</p>\n\n"},
  });
}

TEST(TableOfContents, EntryIsTheHeadingAsRenderedInTheBody) {
  // A lone quote takes its side from the state before it; the entry must
  // not differ from the heading.
  std::string out = RenderMarkdown("# Say \" hi\n\nBody \" text\n");
  // The quote mark leaves nothing in the id: with the blanks around it, it shrinks to a single
  // hyphen, giving say-hi.
  std::size_t entry = out.find("<a href=\"#say-hi\">");
  ASSERT_NE(entry, std::string::npos);
  // 18 is the length of the opening tag searched for above, so the cut starts at the entry's text
  // and runs to the next closing tag. Change the heading and this number has to change with its
  // id.
  std::string inToc = out.substr(entry + 18, out.find("</a>", entry) - entry - 18);
  // The entry is compared with the heading, not with a fixed entity, so the test holds whichever
  // side the quote takes as long as both places agree.
  EXPECT_TRUE(contains(out, "<h1 id=\"say-hi\">" + inToc + "</h1>")) << out;
}

// The heading in the list is indented by four blanks and follows a blank line, which makes it a
// block of the item. Both headings must reach the contents list although neither is at the top
// level of the document.
TEST(TableOfContents, HeadingsInsideQuotesAndListsAreListed) {
  std::string out = RenderMarkdown("> ## Quoted\n\n* item\n\n    ### In list\n");
  EXPECT_TRUE(contains(out, "<a href=\"#quoted\">Quoted</a>")) << out;
  EXPECT_TRUE(contains(out, "<a href=\"#in-list\">In list</a>")) << out;
}

// The rule is tested without rendering. Letters are lower-cased, digits and number signs such as ²
// and ½ are kept, and a run of anything else, the underscore included, becomes one hyphen. Hyphens
// at either end are dropped, and a text with nothing left gets the word empty.
TEST(HeadingIds, AnchorNameRule) {
  struct {
    const char* text;
    const char* id;
  } cases[] = {
      {"Über uns", "über-uns"},
      {"???", "empty"},
      {"", "empty"},
      {"  --Hello,   World!!--  ", "hello-world"},
      {"C++ & C#", "c-c"},
      {"1.2.3 snake_case_name", "1-2-3-snake-case-name"},
      {"x² ½", "x²-½"},
      {"caf\xe9", "caf"},  // an invalid byte is neither letter nor digit
      {"ÉCOLE", "école"},
  };
  for (const auto& c : cases) EXPECT_EQ(md::anchorName(c.text), c.id) << c.text;
}

// The third heading would be a-1 by counting, but A 1 already took that id, so it becomes a-2. The
// two Notes headings differ in level and still share one set of ids, which is why the second is
// notes-1.
TEST(HeadingIds, AutomaticIdsAreMadeUniqueInDocumentOrder) {
  std::string out = RenderMarkdown("# A\n\n# A 1\n\n# A\n\n# Notes\n\n## Notes\n");
  for (const char* id : {"\"a\"", "\"a-1\"", "\"a-2\"", "\"notes\"", "\"notes-1\""}) {
    // The literals carry their own quotes, and id + 1 skips the opening one. The closing quote
    // stays in the search text, so looking for a does not match the link to a-1.
    EXPECT_TRUE(contains(out, std::string("<a href=\"#") + (id + 1))) << id << out;
  }
  EXPECT_TRUE(contains(out, "<h1 id=\"a-2\">A</h1>")) << out;
  EXPECT_TRUE(contains(out, "<h2 id=\"notes-1\">Notes</h2>")) << out;
}

// Enough ids that the table grows several times between a name and its
// repeats: each round of the same names takes the next suffix.
TEST(HeadingIds, RepeatsFoundAfterTheTableGrew) {
  // 3000 names in 3 rounds make 9000 headings, one per line without blank lines between them. A
  // name comes back only after 2999 others, so its entry has to survive the growth of the table in
  // between.
  constexpr int kNames = 3000, kRounds = 3;
  std::string input;
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kNames; ++i) input += "# w" + std::to_string(i) + "\n";
  }
  std::string out = RenderMarkdown(input);
  std::size_t at = 0;
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kNames; ++i) {
      // The first round has no suffix, and later rounds use their number: w7, then w7-1, then
      // w7-2.
      std::string id = "w" + std::to_string(i) + (r ? "-" + std::to_string(r) : "");
      std::string tag = "<h1 id=\"" + id + "\">";
      // The search goes on from the previous match, so the test checks the order of the headings
      // as well as their presence. Searching from the start each time would lose that, and would
      // read the page again for each of the 9000 tags.
      at = out.find(tag, at);
      ASSERT_NE(at, std::string::npos) << tag;
    }
  }
}

// Ids that read base-k, given before their base or between its repeats:
// a repeat skips every base-k given as itself, and base-k is taken once the
// base has handed out k.
TEST(HeadingIds, SuffixedIdsAndTheirBasesInAnyOrder) {
  struct IdCase {
    const char* input;
    std::vector<std::string> ids;
  };
  // In the second row, the repeated b takes b-1, so the heading that itself reads b-1 becomes
  // b-1-1. b-2 is still free and is taken as written, and the last b therefore skips to b-3. In
  // the last row, c skips c-1 and takes c-2, so the later heading c-2 becomes c-2-1.
  const std::vector<IdCase> cases = {
      {"# x-1\n\n# x\n\n# x\n", {"x-1", "x", "x-2"}},
      {"# b\n\n# b\n\n# b-1\n\n# b-2\n\n# b\n", {"b", "b-1", "b-1-1", "b-2", "b-3"}},
      {"# s-1\n\n# t-1\n\n# s\n\n# s\n\n# t\n\n# t\n", {"s-1", "t-1", "s", "s-2", "t", "t-2"}},
      {"# c-1\n\n# c\n\n# c\n\n# c-2\n", {"c-1", "c", "c-2", "c-2-1"}},
  };
  for (const IdCase& c : cases) {
    std::string out = RenderMarkdown(c.input);
    std::vector<std::string> got;
    // The loop has no step of its own: the condition moves at to the next match and the body moves
    // it past the opening text. Without that move the same heading would be found again forever.
    for (std::size_t at = 0; (at = out.find("<h1 id=\"", at)) != std::string::npos;) {
      // 8 is the length of the searched text, so at now stands on the first character of the id.
      // Only level 1 headings are gathered, which is all the inputs above contain.
      at += 8;
      got.push_back(out.substr(at, out.find('"', at) - at));
    }
    EXPECT_EQ(got, c.ids) << c.input;
  }
}

// What stands between before and the next quote, at each place in order:
// the contents list's links or the body's heading ids.
std::vector<std::string> idsIn(const std::string& out, const std::string& before) {
  std::vector<std::string> ids;
  // Matches are taken in page order, so comparing the result with a list also checks order and
  // count. The searched text must end right before the id, because the cut runs from there to the
  // next quote.
  for (std::size_t at = 0; (at = out.find(before, at)) != std::string::npos;) {
    at += before.size();
    ids.push_back(out.substr(at, out.find('"', at) - at));
  }
  return ids;
}

// A run of one heading counts its suffix up from the one before, across
// digit boundaries, other headings and explicit ids, in the list and the
// body alike.
TEST(HeadingIds, RunsCountTheirSuffixesUp) {
  // The first heading has no suffix, so 101 headings give a and then a-1 to a-100. That takes the
  // counter across both digit boundaries, from 9 to 10 and from 99 to 100.
  std::vector<std::string> hundred = {"a"};
  for (int k = 1; k <= 100; ++k) hundred.push_back("a-" + std::to_string(k));
  std::string run;
  for (int k = 0; k <= 100; ++k) run += "# a\n";
  struct RunCase {
    std::string input;
    std::vector<std::string> ids;
  };
  // In the fourth row q is already taken when the explicit id asks for it, so that heading gets
  // q-1, and the count for a goes on at a-2 as if nothing stood between. In the last row the title
  // block interrupts the run but uses up no id.
  const std::vector<RunCase> cases = {
      {run, hundred},
      {"# a\n# a\n# a\n# b\n# b\n# a\n# a\n", {"a", "a-1", "a-2", "b", "b-1", "a-3", "a-4"}},
      {"# a\n# a\n# b\n# b\n# a\n", {"a", "a-1", "b", "b-1", "a-2"}},
      {"# q\n# a\n# a\n## x {#q}\n# a\n# a\n", {"q", "a", "a-1", "q-1", "a-2", "a-3"}},
      {"# a\n# a\n% T\n# a\n", {"a", "a-1", "a-2"}},
  };
  for (const RunCase& c : cases) {
    std::string out = RenderMarkdown(c.input);
    EXPECT_EQ(idsIn(out, "<a href=\"#"), c.ids) << c.input;
    // The leading blank lets one search cover headings of any level. A title block has only a
    // class attribute, so it adds nothing to the result.
    EXPECT_EQ(idsIn(out, " id=\""), c.ids) << c.input;
  }
}

// Headings of one run that share an id but not their text (or their level)
// keep their own text in the list and the body.
TEST(HeadingIds, RunsKeepEachHeadingsOwnText) {
  // The suffix counts per id, not per text or level. A and a share the id a, two blanks between
  // words make the same single hyphen as one, and an h2 takes the next number after an h1. The
  // text of each heading must stay its own, which reusing the previous heading's text would break.
  runHas({
      {"case", "# A\n# a\n# A\n# A\n",
       {"<h1 id=\"a\">A</h1>", "<h1 id=\"a-1\">a</h1>", "<h1 id=\"a-2\">A</h1>", "<h1 id=\"a-3\">A</h1>",
        "<a href=\"#a-1\">a</a>", "<a href=\"#a-3\">A</a>"},
       {}},
      {"blanks", "# a b\n# a  b\n# a b\n",
       {"<h1 id=\"a-b\">a b</h1>", "<h1 id=\"a-b-1\">a  b</h1>", "<h1 id=\"a-b-2\">a b</h1>"},
       {}},
      {"levels", "# a\n# a\n## a\n## a\n# a\n",
       {"<h1 id=\"a-1\">a</h1>", "<h2 id=\"a-2\">a</h2>", "<h2 id=\"a-3\">a</h2>", "<h1 id=\"a-4\">a</h1>"},
       {}},
  });
  // A run long enough that its ids (kept in the log, as they differ from
  // the text) span many of the log's blocks, which the body gives back as
  // it passes them.
  std::string run;
  // The upper case letter makes the id differ from the text. The first heading is aa without a
  // suffix, so the last of the 30000 is aa-29999.
  for (int k = 0; k < 30000; ++k) run += "# Aa\n";
  std::string out = RenderMarkdown(run);
  // The line feed after the closing tag is part of the check, and the message shows only the end
  // of the page, since the whole of it would be too long to read.
  EXPECT_TRUE(contains(out, "<h1 id=\"aa-29999\">Aa</h1>\n")) << out.substr(out.size() - 200);
  EXPECT_TRUE(contains(out, "<a href=\"#aa-29999\">Aa</a>"));
}

// An explicit id does not go through anchorName: a"><b> keeps its punctuation and is only escaped,
// in the heading and in the link. It still shares the set of used ids, so a second d becomes d-1,
// and the link must carry the changed id or it would lead to the first heading.
TEST(HeadingIds, ExplicitIds) {
  runHas({
      {"explicit id removed from the text", "# Hello {#custom-id}\n",
       {"<h1 id=\"custom-id\">Hello</h1>", "<a href=\"#custom-id\">Hello</a>"}, {"{#"}},
      {"text after the id stays in the heading", "## Spaced {#sp} trailing words\n",
       {"<h2 id=\"sp\">Spaced trailing words</h2>"}, {"<p>"}},
      {"empty braces fall back to the automatic id", "### Empty {#}\n",
       {"<h3 id=\"empty\">Empty</h3>"}, {}},
      {"an id is escaped in both places", "# X {#a\"><b>}\n",
       {"id=\"a&quot;&gt;&lt;b&gt;\"", "href=\"#a&quot;&gt;&lt;b&gt;\""}, {"<b>"}},
      {"repeated explicit ids stay unique and the contents link follows", "# A {#d}\n\n# B {#d}\n",
       {"<h1 id=\"d\">A</h1>", "<h1 id=\"d-1\">B</h1>", "href=\"#d-1\""}, {}},
  });
}

// A heading needs one to six marks followed by a blank; a tab does not do. In the title block, a
// following line loses its percent sign only if a blank comes after it, so %three stays as
// written. The two inputs without a final line feed check that the end of the input ends a line.
TEST(Headings, MarkersAndForms) {
  runHas({
      {"no space after the marks: a paragraph", "#word\n\n##also\n", {"<p>#word</p>", "<p>##also</p>"}, {"<h"}},
      {"a tab is no space", "#\tTab\n", {"<p>#\tTab</p>"}, {"<h1"}},
      {"seven marks: a paragraph", "####### x\n", {"<p>####### x</p>"}, {"<h"}},
      {"closing marks removed", "## Closing ##\n", {"<h2 id=\"closing\">Closing</h2>"}, {}},
      {"escaped closing mark kept", "# Escaped \\#\n", {"<h1 id=\"escaped\">Escaped #</h1>"}, {}},
      {"a heading without text gets the id empty", "# \n", {"<h1 id=\"empty\"></h1>", "href=\"#empty\""}, {}},
      {"underlined headings", "Title\n=====\n\nSub\n---\n", {"<h1 id=\"title\">Title</h1>", "<h2 id=\"sub\">Sub</h2>"}, {}},
      {"title block on the last line, without a line feed", "% Only", {"<h1 class=\"title\">Only</h1>"}, {"<p>"}},
      {"underline on the last line, without a line feed", "Title\n===", {"<h1 id=\"title\">Title</h1>"}, {"<p>"}},
      {"title block over several lines", "% One\n% two\n%three\n\nx\n",
       {"<h1 class=\"title\">One\ntwo\n%three</h1>"}, {"<nav>", "id="}},
  });
}

// Plain texts (letters, digits, blanks) are read in one pass and the rest
// the long way: both give the same heading, alone, at the end of the input
// and in runs that stop at the first line that is no heading.
TEST(Headings, PlainAndOtherTextsAlike) {
  // Rows that differ by one character sit on both sides of the plain text path: trailing blanks
  // are dropped but a trailing tab stays. An explicit id leaves the automatic one free, so the
  // second heading in that row is a and not a-1. Headings without text count like others, empty
  // and then empty-1.
  runHas({
      {"plain, last line without a line feed", "# a", {"<h1 id=\"a\">a</h1>"}, {}},
      {"trailing blanks dropped", "# a  \n", {"<h1 id=\"a\">a</h1>"}, {}},
      {"blanks and digits inside", "#   a b 9\n", {"<h1 id=\"a-b-9\">a b 9</h1>"}, {}},
      {"upper case gets a name made", "###### Ab\n", {"<h6 id=\"ab\">Ab</h6>"}, {}},
      {"closing marks", "# a #\n", {"<h1 id=\"a\">a</h1>"}, {}},
      {"a trailing tab stays", "# a\t\n", {"<h1 id=\"a\">a\t</h1>"}, {}},
      {"carriage return", "# a\r\n", {"<h1 id=\"a\">a</h1>"}, {}},
      {"non-ASCII", "# \xc3\xa9\n", {"<h1 id=\"\xc3\xa9\">\xc3\xa9</h1>"}, {}},
      {"emphasis", "# *a*\n", {"<h1 id=\"a\"><em>a</em></h1>"}, {}},
      {"explicit id", "# a {#x}\n# a\n", {"<h1 id=\"x\">a</h1>", "<h1 id=\"a\">a</h1>"}, {}},
      {"empty ones", "# \n#  \n", {"<h1 id=\"empty\"></h1>", "<h1 id=\"empty-1\"></h1>"}, {}},
      {"a run ended by a paragraph", "# a\n## a\n#b\ntext\n",
       {"<h1 id=\"a\">a</h1>", "<h2 id=\"a-1\">a</h2>", "<p>#b\ntext</p>"}, {}},
      {"a run in a quote", "> # a\n> # a\n",
       {"<blockquote>", "<h1 id=\"a\">a</h1>", "<h1 id=\"a-1\">a</h1>"}, {}},
      {"suffix-like texts", "# a-1\n# a\n# a\n",
       {"<h1 id=\"a-1\">a-1</h1>", "<h1 id=\"a\">a</h1>", "<h1 id=\"a-2\">a</h1>"}, {}},
  });
}

// A statement is dropped together with the bracketed address behind it, and no file content
// appears in its place. Text on the same line is then parsed as if it started the block. In the
// middle of a paragraph the braces are ordinary text.
TEST(Includes, StatementsAreRemoved) {
  runCases({
      {"include alone", "{{chapter.md}}\n", "\n"},
      {"code include with address", "<{{snippet.txt}}[1,5]\n", "\n"},
      {"at the end without a line feed", "Text.\n\n{{chapter.md}}", "<p>Text.</p>\n\n"},
      {"text after it is parsed", "{{x.md}}[a] more *text*\n", "<p>more <em>text</em></p>\n\n"},
      {"not at the start of a block", "see {{x.md}}\n", "<p>see {{x.md}}</p>\n\n"},
  });
  // The item stays, although nothing is left inside it, and the next item is not affected.
  runHas({{"in a tight list item", "* {{x.md}}\n* item\n", {"<li></li>", "<li>item</li>"}, {"{{"}}});
}

// Four of the rows hold quotes or dashes inside code, math or a raw tag, where changing them would
// alter what the reader copies or break an attribute. The spaced form of three dots gives the same
// ellipsis as the closed one.
TEST(SmartPunctuation, OnlyInOrdinaryText) {
  runCases({
      {"quotes dashes ellipsis", "\"a\" -- b --- c... d . . . e\n",
       "<p>&ldquo;a&rdquo; &ndash; b &mdash; c&hellip; d &hellip; e</p>\n\n"},
      {"apostrophes", "It's John's; we'll, I'd\n",
       "<p>It&rsquo;s John&rsquo;s; we&rsquo;ll, I&rsquo;d</p>\n\n"},
      {"symbols in any case", "(c) (R) (Tm) (x)\n", "<p>&copy; &reg; &trade; (x)</p>\n\n"},
      {"code span untouched", "`\"a\" -- 1/2 ...`\n", "<p><code>&quot;a&quot; -- 1/2 ...</code></p>\n\n"},
      {"code block untouched", "    \"a\" -- b\n", "<pre><code>&quot;a&quot; -- b\n</code></pre>\n\n"},
      {"math untouched", "$a -- b$\n", "<p><span class=\"math inline\">\\(a -- b\\)</span></p>\n\n"},
      {"raw html untouched", "<span title=\"a--b\">x</span>\n", "<p><span title=\"a--b\">x</span></p>\n\n"},
  });
}

// Both numbers must stand free: a letter on either side or a second slash leaves the text alone,
// so 1/2/2022 remains a date. Parentheses count as a boundary, and 22/7 shows that more than one
// digit is taken.
TEST(SmartPunctuation, Fractions) {
  runCases({
      {"alone", "1/2 and (22/7) and 0/5\n",
       "<p><sup>1</sup>&frasl;<sub>2</sub> and (<sup>22</sup>&frasl;<sub>7</sub>) and "
       "<sup>0</sup>&frasl;<sub>5</sub></p>\n\n"},
      {"dates and words stay", "1/2/2022 x1/2 1/2a\n", "<p>1/2/2022 x1/2 1/2a</p>\n\n"},
  });
}

// A dollar opens math even in front of a price. In the first row the span runs from the dollar
// before 3 to the one before 4, and the blank before the closing dollar stays inside. Writers
// avoid this with a backslash, as the second row shows.
TEST(Math, InlineAndDisplay) {
  runCases({
      {"two dollars in one paragraph", "Apples $3 and pears $4 today.\n",
       "<p>Apples <span class=\"math inline\">\\(3 and pears \\)</span>4 today.</p>\n\n"},
      {"escaped dollar stays out", "Cost \\$5 and \\$6\n", "<p>Cost $5 and $6</p>\n\n"},
      {"display", "$$\nx < y\n$$\n", "<p><span class=\"math display\">\\[\nx &lt; y\n\\]</span></p>\n"},
  });
}

// The contents list uses the same tag, so the test makes sure that a nav written by the author
// passes through as raw HTML, while one shown as code is escaped and does not become an element.
TEST(Nav, RawNavPassesAndCodeNavIsEscaped) {
  runHas({
      {"raw block", "<nav>\nraw\n</nav>\n", {"<nav>\nraw\n</nav>"}, {"&lt;nav"}},
      {"code span and block", "`<nav>`\n\n    <nav>\n", {"<code>&lt;nav&gt;</code>", "<pre><code>&lt;nav&gt;\n"}, {"<nav>"}},
  });
}

// One table that uses the cell rules together. The doubled bar in the first row makes x span two
// columns, so y falls in the third and takes its right alignment. An escaped bar and a bar inside
// a code span do not split cells. The row of equals signs starts the footer, and the caption line
// wraps the table in a figure.
TEST(Tables, AlignmentFooterColspanCaption) {
  std::string out = RenderMarkdown(
      "| a | b | c |\n|:--|:-:|--:|\n| x || y |\n| p \\| q | `r|s` | t |\n|===|===|===|\n| f | g | h |\n"
      "Table: The *caption*\n");
  EXPECT_EQ(out,
            "<figure>\n<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n"
            "<th align=\"right\">c</th>\n</tr>\n</thead>\n\n<tbody>\n<tr>\n"
            "<td align=\"left\" colspan=\"2\">x</td>\n<td align=\"right\">y</td>\n</tr>\n\n<tr>\n"
            "<td align=\"left\">p | q</td>\n<td align=\"center\"><code>r|s</code></td>\n"
            "<td align=\"right\">t</td>\n</tr>\n</tbody>\n\n<tfoot>\n<tr>\n<td align=\"left\">f</td>\n"
            "<td align=\"center\">g</td>\n<td align=\"right\">h</td>\n</tr>\n</tfoot>\n</table>\n"
            "<figcaption>The <em>caption</em></figcaption>\n</figure>\n\n");
}

// Two dashes are too short for a delimiter cell, while a colon with two dashes is long enough, as
// the table above shows. A body row with fewer cells than the header gets empty ones, and cells
// beyond the header's count are dropped.
TEST(Tables, WhatIsNoTable) {
  runHas({
      {"short delimiter", "| a | b |\n|--|--|\n", {"<p>"}, {"<table>"}},
      {"a line without a bar ends it", "a | b\n---|---\n1 | 2\nplain\n", {"</table>", "<p>plain</p>"}, {}},
      {"ragged rows padded and cut", "a | b\n---|---\n| x |\n1 | 2 | 3\n", {"<td>x</td>\n<td></td>", "<td>2</td>\n</tr>"}, {"<td>3</td>"}},
  });
}

// A fence is closed only by one at least as long as its opener, so three backticks inside four are
// content. Only the first word after the opener becomes the class, and it is escaped because it
// lands in an attribute. For indented code, one tab counts like four blanks.
TEST(CodeBlocks, FencesAndLanguages) {
  runCases({
      {"language word", "```go\nx := 1\n```\n", "<pre><code class=\"language-go\">x := 1\n</code></pre>\n\n"},
      {"first word only", "``` python extra\nx\n```\n", "<pre><code class=\"language-python\">x\n</code></pre>\n\n"},
      {"language is escaped", "~~~a\"><b>\nx\n~~~\n",
       "<pre><code class=\"language-a&quot;&gt;&lt;b&gt;\">x\n</code></pre>\n\n"},
      {"closer must match", "````\n```\n````\n", "<pre><code>```\n</code></pre>\n\n"},
      {"indented four", "    a\n\tb\n", "<pre><code>a\nb\n</code></pre>\n\n"},
  });
}

// A closing parenthesis belongs to the address only if its partner does too: c_(d) keeps its own
// and gives back the outer one. A full stop at the end is left out of the link. An address in
// angle brackets that has only an at sign gets mailto: in the href but not in the text.
TEST(Autolinks, SchemesAndBoundaries) {
  runCases({
      {"schemes in any case", "http://a.b HTTPS://c.d ftp://e.f file:///etc/hosts mailto:x@y.z\n",
       "<p><a href=\"http://a.b\">http://a.b</a> <a href=\"HTTPS://c.d\">HTTPS://c.d</a> "
       "<a href=\"ftp://e.f\">ftp://e.f</a> <a href=\"file:///etc/hosts\">file:///etc/hosts</a> "
       "<a href=\"mailto:x@y.z\">mailto:x@y.z</a></p>\n\n"},
      {"not inside a word", "xhttp://a.b www.c.d\n", "<p>xhttp://a.b www.c.d</p>\n\n"},
      {"trailing punctuation and parentheses", "(http://a.b/c_(d)), http://e.f.\n",
       "<p>(<a href=\"http://a.b/c_(d)\">http://a.b/c_(d)</a>), <a href=\"http://e.f\">http://e.f</a>.</p>\n\n"},
      {"angle brackets", "<https://e.x> <me@e.x>\n",
       "<p><a href=\"https://e.x\">https://e.x</a> <a href=\"mailto:me@e.x\">me@e.x</a></p>\n\n"},
      {"not in code or links", "`http://a.b` [t](http://c.d)\n",
       "<p><code>http://a.b</code> <a href=\"http://c.d\">t</a></p>\n\n"},
  });
}

// What an address holds decides how its link is written: escapes taken
// out, entities resolved in the href, HTML escaping, smart punctuation in
// the text shown.
TEST(Autolinks, WhatTheAddressHolds) {
  // In the first row the href resolves &amp; to a single ampersand and escapes it again, while the
  // visible text escapes the source as written and so shows &amp;amp;. Smart punctuation changes
  // only the visible text, because a dash replaced in the href would lead elsewhere. An address
  // with file: may have three slashes, one with ftp: may not.
  runCases({
      {"escape and entity", "http://a.b/c\\_d?x=1&amp;y=2 e\n",
       "<p><a href=\"http://a.b/c_d?x=1&amp;y=2\">http://a.b/c_d?x=1&amp;amp;y=2</a> e</p>\n\n"},
      {"quotes and angle", "http://a.b/\"q\">z e\n",
       "<p><a href=\"http://a.b/&quot;q&quot;&gt;z\">http://a.b/&ldquo;q&rdquo;&gt;z</a> e</p>\n\n"},
      {"dashes and dots", "http://a.b/x--y...z e\n",
       "<p><a href=\"http://a.b/x--y...z\">http://a.b/x&ndash;y&hellip;z</a> e</p>\n\n"},
      {"what follows the scheme", "FILE:///etc ftp:///x http:/a MAILTO:1x hTTps://a\n",
       "<p><a href=\"FILE:///etc\">FILE:///etc</a> ftp:///x http:/a <a href=\"MAILTO:1x\">MAILTO:1x</a> "
       "<a href=\"hTTps://a\">hTTps://a</a></p>\n\n"},
      {"in angle brackets", "<http://a.b/c> <ftp://x\\>y> <ftp://a<b>\n",
       "<p><a href=\"http://a.b/c\">http://a.b/c</a> <a href=\"ftp://x&gt;y\">ftp://x&gt;y</a> "
       "<a href=\"ftp://a&lt;b\">ftp://a&lt;b</a></p>\n\n"},
      {"short texts between", "a < b & c > d <x\n\na \"q\" < b\n",
       "<p>a &lt; b &amp; c &gt; d &lt;x</p>\n\n<p>a &ldquo;q&rdquo; &lt; b</p>\n\n"},
  });
}

// In _under_score_ the middle mark is followed by a letter, so it cannot close. The search has to
// go on to the last mark instead of giving up there. A single tilde has no meaning in this dialect
// and stays.
TEST(Emphasis, NoEmphasisInsideWords) {
  runCases({
      {"snake case", "snake_case_name and foo*bar*baz\n", "<p>snake_case_name and foo*bar*baz</p>\n\n"},
      {"a refused closer does not end the search", "_under_score_ x\n", "<p><em>under_score</em> x</p>\n\n"},
      {"closer before punctuation", "*a*. (*p*)\n", "<p><em>a</em>. (<em>p</em>)</p>\n\n"},
      {"strong and strike", "**b** ~~d~~ ~s~\n", "<p><strong>b</strong> <del>d</del> ~s~</p>\n\n"},
  });
}

// A backslash at the end of a line breaks it even when nothing follows in the paragraph, so the br
// then stands before the closing tag. A single blank at the end of a line is dropped without a
// break.
TEST(LineBreaks, BackslashAndSpaces) {
  runCases({
      {"backslash", "a\\\nb\n", "<p>a<br>\nb</p>\n\n"},
      {"backslash ending the paragraph", "a\\\n\nb\n", "<p>a<br>\n</p>\n\n<p>b</p>\n\n"},
      {"two spaces", "a  \nb\n", "<p>a<br>\nb</p>\n\n"},
      {"one space dropped", "a \nb\n", "<p>a\nb</p>\n\n"},
  });
}

TEST(Lists, DefinitionAndTightItems) {
  // The colon needs a blank or a tab after it; otherwise the line simply continues the paragraph.
  runCases({
      {"definition list", "Term\n: one\n:\ttwo\n", "<dl>\n<dt>Term</dt>\n<dd>one</dd>\n<dd>two</dd>\n</dl>\n\n"},
      {"colon without blank", "Term\n:x\n", "<p>Term\n:x</p>\n\n"},
  });
  // A tight item has no paragraph tags around its text, but blocks inside it are still parsed.
  // That is why the last row forbids an escaped angle bracket: the quote mark must not end up as
  // text.
  runHas({{"loose list", "* a\n\n* b\n", {"<p>a</p>", "<p>b</p>"}, {}},
          {"tight list", "* a\n* b\n", {"<li>a</li>", "<li>b</li>"}, {"<p>"}},
          {"blocks in tight items", "* # Head\n* > quote\n",
           {"<li>\n<h1 id=\"head\">Head</h1></li>", "<blockquote>\n<p>quote</p>"}, {"&gt;"}}});
}

// Numeric references become the character itself in UTF-8. Zero and the surrogate D800 are no
// valid characters, so both become U+FFFD, the bytes EF BF BD. Named references pass unchanged
// only with their semicolon. A backslash disappears only before a character that can be escaped,
// so it stays before the at sign.
TEST(Entities, NumericDecodedNamedKept) {
  runCases({
      {"entities", "&#169; &#x41; &copy; &nbsp; &lt; &amp; &#xD800; &#0; & x &bogus\n",
       "<p>© A &copy; &nbsp; &lt; &amp; \xEF\xBF\xBD \xEF\xBF\xBD &amp; x &amp;bogus</p>\n\n"},
      {"escaped characters", "\\* \\_ \\` \\\\ \\$ \\@\n", "<p>* _ ` \\ $ \\@</p>\n\n"},
  });
}

// An HTML block is copied up to its closing tag, so the stars inside it are not made into
// emphasis. Without a closing tag the lines are parsed as a paragraph that ends at the blank line,
// and the tag itself is still copied as inline HTML.
TEST(Html, BlocksAndTagsCopiedUnchanged) {
  runCases({
      {"block", "<div>\n*x*\n</div>\n\ntext\n", "<div>\n*x*\n</div>\n\n<p>text</p>\n\n"},
      {"inline tags and comments", "a <b>c</b> <!-- d --> e\n", "<p>a <b>c</b> <!-- d --> e</p>\n\n"},
      {"an unclosed tag stays text", "a <abc def\n", "<p>a &lt;abc def</p>\n\n"},
      {"unclosed block is a paragraph", "<div>\nopen\n\npara\n", "<p><div>\nopen</p>\n\n<p>para</p>\n\n"},
  });
}

// Labels match without regard to case, so [R][] finds the definition of r. Definitions may follow
// their use and leave nothing in the page. A reference to an unknown label stays as typed,
// brackets included, and so do brackets that form no link.
TEST(Links, InlineReferenceAndImages) {
  runCases({
      {"inline and titles", "[a](/u \"T\") [b](</v>)\n",
       "<p><a href=\"/u\" title=\"T\">a</a> <a href=\"/v\">b</a></p>\n\n"},
      {"references", "[x][r] [R][] [r], [no][pe]\n\n[r]: http://e.x \"Ti\"\n",
       "<p><a href=\"http://e.x\" title=\"Ti\">x</a> <a href=\"http://e.x\" title=\"Ti\">R</a> "
       "<a href=\"http://e.x\" title=\"Ti\">r</a>, [no][pe]</p>\n\n"},
      {"images are HTML", "![alt](/i.png \"T\") ![r][i]\n\n[i]: p.jpg\n",
       "<p><img src=\"/i.png\" alt=\"alt\" title=\"T\"> <img src=\"p.jpg\" alt=\"r\"></p>\n\n"},
      {"stray brackets", "[a] ] [ ](\n", "<p>[a] ] [ ](</p>\n\n"},
  });
}

// The depth bound has to cut content off without harming what encloses it. Both halves use 16
// levels: quotes lose the innermost text, and links lose the innermost link while the outermost is
// still made.
TEST(Nesting, SixteenLevels) {
  std::string quotes;
  for (int i = 0; i < 16; ++i) quotes += "> ";
  std::string out = RenderMarkdown(quotes + "deep\n");
  EXPECT_FALSE(contains(out, "deep")) << "the 16th quote is left empty";
  // Each level is two characters, so cutting two from the front leaves 15 quotes, the deepest
  // nesting that still shows its text.
  out = RenderMarkdown(quotes.substr(2) + "deep\n");
  EXPECT_TRUE(contains(out, "<p>deep</p>")) << "15 quotes keep their text";

  std::string links = "x", open;
  for (int i = 0; i < 16; ++i) {
    open += "[";
    // Each round closes one more bracket, so the innermost link has the address /u0 and the
    // outermost /u15.
    links += "](/u" + std::to_string(i) + ")";
  }
  out = RenderMarkdown(open + links + "\n");
  EXPECT_FALSE(contains(out, ">x<")) << out;
  EXPECT_TRUE(contains(out, "<a href=\"/u15\">")) << out;
}

// Inputs that must give a fragment ending in a line feed, without crashing,
// hanging or overflowing the stack. How long they take is measured by the
// benchmark, not here.
// The rules that decide where items and quotes end hold the same at every
// depth, whether a level reads its lines where they are or from a text.
TEST(Nesting, ContainerRulesHoldAtEveryDepth) {
  // The expected pages are exact and worth reading beside the names. The table in a sublist, for
  // example, stays text: its delimiter has two dashes per cell, and they come out as en dashes. In
  // the row with quotes and items inside each other, the lines after b continue its paragraph, so
  // their markers are text as well.
  runCases({
      {"sublist after a blank line",
       "* a\n\n    * b\n    * c\n\n* d\n",
       "<ul>\n<li><p>a</p>\n\n<ul>\n<li>b</li>\n<li>c</li>\n</ul></li>\n\n<li><p>d</p></li>\n</ul>\n\n"},
      {"code after a blank line in an item",
       "* a\n\n        code\n\n        more\n* b\n",
       "<ul>\n<li><p>a</p>\n\n<pre><code>code\n\n\nmore\n</code></pre></li>\n\n<li><p>b</p></li>\n</ul>\n\n"},
      {"quote in an item, lazy line",
       "* a\n\n    > q\n    lazy\n\n    > r\n",
       "<ul>\n<li><p>a</p>\n\n<blockquote>\n<p>q\nlazy</p>\n\n<p>r</p>\n</blockquote>\n</li>\n</ul>\n\n"},
      {"quote in an item ends at a blank and an unprefixed line",
       "* > a\n  >\n\n  b\n",
       "<ul>\n<li>\n<blockquote>\n<p>a</p>\n</blockquote>\n</li>\n</ul>\n\n<p>b</p>\n\n"},
      {"table in a sublist",
       "* a\n    * x | y\n      --|--\n      1 | 2\n",
       "<ul>\n<li>a\n\n<ul>\n<li>x | y\n&ndash;|&ndash;\n1 | 2</li>\n</ul></li>\n</ul>\n\n"},
      {"rule where a sublist could start",
       "* a\n    * * *\n    - b\n",
       "<ul>\n<li>a\n<hr>\n\n\n<ul>\n<li>b</li>\n</ul></li>\n</ul>\n\n"},
      {"fence in a sublist holding quote and list lines",
       "* a\n    * b\n\n        ```\n        > x\n        * y\n        ```\n",
       "<ul>\n<li><p>a</p>\n\n<ul>\n<li><p>b</p>\n\n<p>&rdquo;`</p>\n\n<blockquote>\n<p>x</p>\n</blockquote>\n\n<ul>\n<li>y\n&ldquo;`</li>\n</ul></li>\n</ul></li>\n</ul>\n\n"},
      {"quotes and items inside each other",
       "> * a\n>     > b\n>     > * c\n>     >     d\n> e\n",
       "<blockquote>\n<ul>\n<li>a\n<blockquote>\n<p>b\n* c\n    d\ne</p>\n</blockquote>\n</li>\n</ul>\n</blockquote>\n\n"},
      {"definition after a paragraph in a held text",
       "> a\n>\n> b\n>\n> : c\n",
       "<blockquote>\n<p>a</p>\n\n<dl>\n<dt>b</dt>\n<dd><p>c</p></dd>\n</dl>\n</blockquote>\n\n"},
      {"list type change and heading in a sublist",
       "* a\n    1. b\n    * c\n\n    # h\n",
       "<nav>\n\n<ul>\n<li><a href=\"#h\">h</a></li>\n</ul>\n\n</nav>\n\n<ul>\n<li><p>a</p>\n\n<ol>\n<li>b</li>\n</ol>\n\n<ul>\n<li>c</li>\n</ul>\n\n<h1 id=\"h\">h</h1></li>\n</ul>\n\n"},
  });
}

// Items and quotes past the bound on the lines they may hold write their
// text out and go on by copies: the page is the one a short input gives.
// Lines eight blanks deep are taken by the outer item in runs, which the
// bound cuts short.
TEST(Nesting, LongItemsAndQuotesReadTheSamePastTheHeldLineBound) {
  // The lines of x belong to the paragraph of the innermost block: six and eight blanks both
  // continue the item b, and the blanks are dropped from the output. All three pages can therefore
  // be built from the same string of 200000 short lines.
  const int n = 200000;
  std::string item = "* a\n    * b\n", deeper = item, quote = "> > a\n", lines;
  for (int i = 0; i < n; ++i) {
    item += "      x\n";
    deeper += "        x\n";
    quote += "> > x\n";
    lines += "\nx";
  }
  EXPECT_EQ(RenderMarkdown(item), "<ul>\n<li>a\n\n<ul>\n<li>b" + lines + "</li>\n</ul></li>\n</ul>\n\n");
  // Eight blanks are enough for both items to strip four each, and the page must still equal the
  // one for six blanks.
  EXPECT_EQ(RenderMarkdown(deeper), "<ul>\n<li>a\n\n<ul>\n<li>b" + lines + "</li>\n</ul></li>\n</ul>\n\n");
  EXPECT_EQ(RenderMarkdown(quote),
            "<blockquote>\n<blockquote>\n<p>a" + lines + "</p>\n</blockquote>\n</blockquote>\n\n");
}

TEST(Robustness, PathologicalInputsGiveAFragment) {
  // The repeat counts mostly divide n by a small number to keep the inputs near this size, for
  // example 25000 times the four characters [a]( for 100000 bytes. Some cases grow by themselves
  // instead: the fences have 3 to 999 backticks per line, about half a million bytes in total.
  const std::size_t n = 100000;
  std::vector<std::pair<const char*, std::string>> inputs = {
      {"brackets", std::string(n, '[')},
      {"closing brackets", std::string(n, ']')},
      {"bracket pairs", [&] { std::string s; for (std::size_t i = 0; i < n / 4; ++i) s += "[a]("; return s; }()},
      {"quotes", std::string(n, '>') + " x"},
      {"quote lines", [&] { std::string s; for (std::size_t i = 0; i < n / 10; ++i) s += "> "; return s + "x\n"; }()},
      {"list markers", [&] { std::string s; for (std::size_t i = 0; i < n / 10; ++i) s += "* "; return s + "x\n"; }()},
      {"nested list lines", [&] { std::string s; for (std::size_t i = 0; i < 2000; ++i) s += std::string(i, ' ') + "* x\n"; return s; }()},
      {"stars", std::string(n, '*')},
      {"star words", [&] { std::string s; for (std::size_t i = 0; i < n / 3; ++i) s += "*a "; return s; }()},
      {"underscores", [&] { std::string s; for (std::size_t i = 0; i < n / 3; ++i) s += "_a_b"; return s; }()},
      {"backticks", std::string(n, '`')},
      {"backtick runs", [&] { std::string s; for (std::size_t i = 1; i < 400; ++i) s += std::string(i, '`') + " "; return s; }()},
      {"angles", [&] { std::string s; for (std::size_t i = 0; i < n / 3; ++i) s += "<a "; return s; }()},
      {"comments", [&] { std::string s; for (std::size_t i = 0; i < n / 5; ++i) s += "<!-- "; return s; }()},
      {"spaces", "a" + std::string(n, ' ') + "b"},
      {"dollars", std::string(n, '$')},
      {"fences", [&] { std::string s; for (std::size_t i = 3; i < 1000; ++i) s += std::string(i, '`') + "\n"; return s; }()},
      {"html blocks", [&] { std::string s; for (std::size_t i = 0; i < n / 10; ++i) s += "<div>\nx\n"; return s; }()},
      {"math blocks", [&] { std::string s; for (std::size_t i = 0; i < n / 10; ++i) s += "$$x\n\n"; return s; }()},
      {"includes", [&] { std::string s; for (std::size_t i = 0; i < n / 10; ++i) s += "{{x\n\n"; return s; }()},
      {"includes closed far away", [&] { std::string s; for (std::size_t i = 0; i < n / 4; ++i) s += "{{\n\n"; return s + "}"; }()},
      {"comments closed far away", [&] { std::string s; for (std::size_t i = 0; i < n / 6; ++i) s += "<!--\n\n"; return s + "-->x"; }()},
      {"table rows", "a|b\n-|-\n" + [&] { std::string s; for (std::size_t i = 0; i < n / 4; ++i) s += "|||\n"; return s; }()},
      {"headings", [&] { std::string s; for (std::size_t i = 0; i < n / 10; ++i) s += "# A\n"; return s; }()},
      {"nul and invalid bytes", std::string("a\0b\xff\xfe\xc3", 6) + "\n# \xff\n"},
      {"carriage returns", "# H\r\rpara\r\n* x\r\n"},
      {"autolinks", [&] { std::string s; for (std::size_t i = 0; i < n / 20; ++i) s += "http://a.b/(c "; return s; }()},
      {"open angle autolinks", [&] { std::string s; while (s.size() < n) s += "<http://"; return s; }()},
      {"open angle mail autolinks", [&] { std::string s; while (s.size() < n) s += "<mailto:"; return s; }()},
      {"open angle ftp autolinks", [&] { std::string s; while (s.size() < n) s += "<ftp://a"; return s; }()},
      {"bare addresses before angles", [&] { std::string s; while (s.size() < n) s += "http://a\xc3\xa9<"; return s; }()},
      {"nested brackets", std::string(n / 2, '[') + "a" + std::string(n / 2, ']')},
      {"nested images", [&] { std::string s; for (std::size_t i = 0; i < n / 4; ++i) s += "![["; return s + "a" + std::string(n / 2, ']'); }()},
      {"nested links", [&] { std::string s(n / 4, '['); s += "a"; for (std::size_t i = 0; i < n / 4; ++i) s += "](b)"; return s; }()},
      {"emphasis runs", [&] { std::string s; for (std::size_t i = 0; i < n / 4; ++i) s += "**a*"; return s; }()},
  };
  // The content of the pages is not compared, only that there is one and how it ends. The case
  // with a NUL passes a length of 6 to the string, as it would otherwise end after its first
  // letter.
  for (const auto& [name, input] : inputs) {
    std::string out = RenderMarkdown(input);
    // An ASSERT, because back() on an empty string in the next check is undefined behaviour.
    ASSERT_FALSE(out.empty()) << name;
    EXPECT_EQ(out.back(), '\n') << name;
  }
}

TEST(Robustness, CrLfLineEndsAreLineFeeds) {
  // Comparing two renderings keeps the test free of the exact markup, which other tests fix. The
  // empty line between the blocks is also written with a carriage return, so it has to count as
  // blank.
  EXPECT_EQ(RenderMarkdown("# Title\r\n\r\ntext\r\n"), RenderMarkdown("# Title\n\ntext\n"));
}

}  // namespace

namespace {

// The same situation is tried with stars and with underscores. In both halves the inner double
// mark makes its strong text even though the single marks around it stay as written.
TEST(Emphasis, AFailedOpenerDoesNotSpoilLaterOnes) {
  // The first single mark cannot close across the double one; the later
  // pair must still make emphasis.
  EXPECT_EQ(RenderMarkdown("*a **b** c* *d* _e __f__ g_ _h_\n"),
            "<p>*a <strong>b</strong> c* <em>d</em> _e <strong>f</strong> g_ <em>h</em></p>\n\n");
}

}  // namespace

namespace {

TEST(Tables, CaptionKeepsAllItsText) {
  // Braces with a hash are an explicit id only in a heading. In a caption they are text and must
  // reach the page.
  std::string out = RenderMarkdown("a | b\n---|---\n1 | 2\nTable: Cap {#name}\n");
  EXPECT_TRUE(contains(out, "<figure>\n")) << out;
  EXPECT_TRUE(contains(out, "<figcaption>Cap {#name}</figcaption>")) << out;
}

// Inside an item, a line of blanks and tabs counts as an empty line, and a
// line that ends in blanks after its text does not.
TEST(Lists, LinesOfBlanksAreEmptyLines) {
  // The page with a truly empty line serves as the reference. It is compared as a whole, so a
  // blank line that is taken for text, or that ends the item, would show as a difference.
  const std::string loose = RenderMarkdown("- a\n\n  b\n- c\n");
  for (const char* blankLine : {" ", "\t", "  \t ", "    "}) {
    EXPECT_EQ(RenderMarkdown("- a\n" + std::string(blankLine) + "\n  b\n- c\n"), loose) << '"' << blankLine << '"';
  }
  // Here the blanks and the tab follow text, so the line is not empty. If it counted as such, the
  // list would turn loose and its items would get paragraph tags.
  std::string tight = RenderMarkdown("- a\n  b \t\n- c\n");
  EXPECT_FALSE(contains(tight, "<p>")) << tight;
  EXPECT_TRUE(contains(tight, "<li>c</li>")) << tight;
}

TEST(Lists, LinesBeforeADefinitionTermStayAParagraph) {
  // Only the line right above the colon becomes the term. The lines before it must not be lost or
  // joined to the term, so they close as a paragraph of their own.
  EXPECT_EQ(RenderMarkdown("Line one\nTerm\n: def\n"),
            "<p>Line one</p>\n\n<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n\n");
}

}  // namespace

namespace {

// A table that claims many columns and then gives one cell per row must not
// make the output grow with columns times rows.
TEST(Robustness, WideTableOutputStaysProportional) {
  // The input is about 45000 bytes: 10000 for the header, 20000 for the delimiter line and 15000
  // for 5000 rows of one cell.
  std::string input;
  for (int i = 0; i < 5000; ++i) input += i ? "|a" : "a";
  input += "\n";
  for (int i = 0; i < 5000; ++i) input += i ? "|---" : "---";
  input += "\n";
  for (int i = 0; i < 5000; ++i) input += "x|\n";
  std::string out = RenderMarkdown(input);
  EXPECT_TRUE(contains(out, "<td>x</td>"));
  // Padding each row to 5000 cells would write 25 million of them, over 200 megabytes. The bound
  // allows 40 times the input, about 1.8 megabytes, which leaves room for the ordinary markup but
  // not for that padding.
  EXPECT_LT(out.size(), 40 * input.size());
}

}  // namespace

namespace {

// Uses of a long reference stop being links once they would copy far more
// than the input holds; the text then stays as written.
TEST(Robustness, ReferenceExpansionIsBounded) {
  // The definition takes about 100 kilobytes and the 20000 uses another 80. If each use became a
  // link, the page would reach about two gigabytes.
  std::string input = "[r]: http://e.x/" + std::string(100000, 'a') + "\n\n";
  for (int i = 0; i < 20000; ++i) input += "[r] ";
  std::string out = RenderMarkdown(input);
  EXPECT_TRUE(contains(out, "<a href=\"http://e.x/aaa"));
  // Two uses side by side in their source form show that the bound was reached and that the later
  // uses kept their brackets. The check before this one shows that earlier uses still became
  // links.
  EXPECT_TRUE(contains(out, "[r] [r]"));
  // 40 times the input is about 7.2 megabytes, so only some seventy links with this address fit
  // below the limit.
  EXPECT_LT(out.size(), 40 * input.size());
}

}  // namespace

namespace {

// Where a line feed, and where a blank line, stands between two blocks: each
// kind of block asks for a line feed at fixed places, and two such requests
// in a row give a blank line. Pages are compared to the byte.
TEST(BlockSeparators, EachKindOfBlockHasItsOwnPlaces) {
  // Small differences here are intended. A table followed by a paragraph has one line feed between
  // them, but a table at the end of the page is followed by a blank line, and a figure has a blank
  // line in both places. Display math adds none of its own, so the next paragraph starts on the
  // same line.
  runCases({
      {"paragraphs", "a\n\nb\n", "<p>a</p>\n\n<p>b</p>\n\n"},
      {"contents list, heading, paragraph", "# H\n\ntext\n",
       "<nav>\n\n<ul>\n<li><a href=\"#h\">H</a></li>\n</ul>\n\n</nav>\n\n<h1 id=\"h\">H</h1>\n\n<p>text</p>\n\n"},
      {"nothing in front of the first block", "% T\n\np\n", "<h1 class=\"title\">T</h1>\n\n<p>p</p>\n\n"},
      {"list between paragraphs", "text\n\n* a\n* b\n\nafter\n",
       "<p>text</p>\n\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n\n<p>after</p>\n\n"},
      {"loose items", "* a\n\n* b\n", "<ul>\n<li><p>a</p></li>\n\n<li><p>b</p></li>\n</ul>\n\n"},
      {"list in a tight item", "* a\n    * b\n* c\n",
       "<ul>\n<li>a\n\n<ul>\n<li>b</li>\n</ul></li>\n<li>c</li>\n</ul>\n\n"},
      {"last blocks of loose items", "1. a\n\n    > q\n\n2. b\n\n    # H\n\n3. c\n\n        code\n",
       "<nav>\n\n<ul>\n<li><a href=\"#h\">H</a></li>\n</ul>\n\n</nav>\n\n"
       "<ol>\n<li><p>a</p>\n\n<blockquote>\n<p>q</p>\n</blockquote>\n</li>\n\n"
       "<li><p>b</p>\n\n<h1 id=\"h\">H</h1></li>\n\n"
       "<li><p>c</p>\n\n<pre><code>code\n</code></pre></li>\n</ol>\n\n"},
      {"table then paragraph", "a | b\n---|---\n1 | 2\n3 | 4\n\nafter\n",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n\n<tbody>\n<tr>\n<td>1</td>\n"
       "<td>2</td>\n</tr>\n\n<tr>\n<td>3</td>\n<td>4</td>\n</tr>\n</tbody>\n</table>\n<p>after</p>\n\n"},
      {"table without body rows", "a|b\n---|---\n",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n\n<tbody>\n</tbody>\n</table>\n\n"},
      {"figure then paragraph", "a | b\n---|---\n1 | 2\nTable: cap\n\nafter\n",
       "<figure>\n<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n\n<tbody>\n<tr>\n"
       "<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n</table>\n<figcaption>cap</figcaption>\n</figure>\n\n"
       "<p>after</p>\n\n"},
      {"display math has no line of its own", "p\n\n$$\nx\n$$\n\nq\n",
       "<p>p</p>\n<p><span class=\"math display\">\\[\nx\n\\]</span></p><p>q</p>\n\n"},
      {"code block", "p\n\n    code\n\nq\n", "<p>p</p>\n\n<pre><code>code\n</code></pre>\n\n<p>q</p>\n\n"},
      {"rule", "p\n\n***\n\nq\n", "<p>p</p>\n\n<hr>\n\n<p>q</p>\n\n"},
      {"quotes", "> > a\n\nb\n",
       "<blockquote>\n<blockquote>\n<p>a</p>\n</blockquote>\n</blockquote>\n\n<p>b</p>\n\n"},
      {"definition list then raw html", "Term\n: def\n\n<nav>x</nav>\n",
       "<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n\n<nav>x</nav>\n\n"},
  });
}

TEST(BaseSyntax, Blocks) {
  // The same three dashes mean two things: under a line of text they make it a level 2 heading,
  // and after a blank line they are a rule. That heading is the first in its page, so the contents
  // list opens an outer item without a link for the missing level 1.
  runCases({
      {"lazy and nested quotes", "> a\nlazy\n>\n> > b\n\nafter\n",
       "<blockquote>\n<p>a\nlazy</p>\n\n<blockquote>\n<p>b</p>\n</blockquote>\n</blockquote>\n\n<p>after</p>\n\n"},
      {"rules", "***\n- - -\n___\n", "<hr>\n\n<hr>\n\n<hr>\n\n"},
      {"dashes under text make a heading, alone a rule", "para\n---\n\n---\n",
       "<nav>\n\n<ul>\n<li>\n<ul>\n<li><a href=\"#para\">para</a></li>\n</ul></li>\n</ul>\n\n</nav>\n"
       "\n<h2 id=\"para\">para</h2>\n\n<hr>\n\n"},
      {"indented lines continue a paragraph", "a\n    b\n", "<p>a\n    b</p>\n\n"},
      {"ordered list", "1. one\n2. two\n", "<ol>\n<li>one</li>\n<li>two</li>\n</ol>\n\n"},
      {"nested list", "* a\n    * b\n", "<ul>\n<li>a\n\n<ul>\n<li>b</li>\n</ul></li>\n</ul>\n\n"},
  });
}

}  // namespace

namespace {

// The memory one conversion holds besides its input and output (the block
// log, the rewritten texts, the look-up tables), as counted where it is
// allocated: within twice the input and a mebibyte for these shapes.
TEST(Robustness, WorkMemoryStaysWithinTwiceTheInput) {
  // One mebibyte, the same size as the fixed allowance in the check below. An input of this size
  // may therefore use about three mebibytes of working memory.
  const std::size_t n = 1 << 20;
  auto rep = [&](const std::string& unit) {
    std::string s;
    while (s.size() < n) s += unit;
    // Only whole units are added, so the result can be longer than n by less than one unit. The
    // check uses the real size of each input for this reason.
    return s;
  };
  std::string refs, uses;
  // Definitions and uses grow together until they reach n. The uses are later placed in front of
  // the definitions, so a label can only be resolved if the definitions further down are known by
  // then.
  for (int i = 0; refs.size() + uses.size() < n; ++i) {
    refs += "[r" + std::to_string(i) + "]: http://e.x/" + std::to_string(i) + "\n";
    uses += "[r" + std::to_string(i) + "] ";
  }
  std::string lists;
  while (lists.size() < n) {
    // Fifteen items, each four blanks deeper than the one before, up to 56 blanks. The pattern
    // then starts again at the left edge, so the nesting is built and closed many times.
    for (int i = 0; i < 15; ++i) lists += std::string(4 * i, ' ') + "* item\n";
  }
  std::vector<std::pair<const char*, std::string>> inputs = {
      {"heading flood", rep("# a\n")},
      {"distinct headings", rep("## Section x y z\n")},
      {"deep quotes", rep("> > > > > > > > > > > > > > > x\n")},
      {"deep lists", lists},
      {"huge table", "| a | b |\n|---|--:|\n" + rep("| x | *y* |\n")},
      {"long line", rep("word *em* `code` [link](http://e.x/) \"q\" ")},
      {"reference flood", uses + "\n\n" + refs},
      {"open angle autolinks", rep("<http://")},
      {"emphasis runs", rep("**a*")},
      {"quote markers", rep("> ") + "x\n"},
      {"crlf and no final line feed", rep("> quote\r\n* item\r\n    code\r\n") + "end"},
      {"brackets", std::string(n, '[')},
      {"open links", rep("[a](")},
      {"nested brackets", std::string(n / 2, '[') + "a" + std::string(n / 2, ']')},
      {"nested images", rep("![[").substr(0, n / 2) + "a" + std::string(n / 2, ']')},
      {"nested links", std::string(n / 5, '[') + "a" + rep("](b)")},
  };
  for (const auto& [name, input] : inputs) {
    // RenderMarkdown appends to the page it is given, so the page has to be new for each input.
    // The stats are new as well, which keeps the count of one shape out of the next.
    std::string page;
    md::RenderStats stats;
    md::RenderMarkdown(input, page, &stats);
    EXPECT_LE(stats.workBytes, 2 * input.size() + (1 << 20)) << name;
    EXPECT_EQ(page.back(), '\n') << name;
  }
}

// The list ahead of the body holds each heading's text as the body shows
// it; the body takes it from there, and the quotes the heading opened or
// closed still decide the next quote's side.
TEST(TableOfContents, BodyHeadingsKeepTheQuotesTheirTextSets) {
  // Each quote flips the side of the next one across block borders. The heading opens, the
  // paragraph closes, and the second pair repeats it. If the body took the heading's text from the
  // list without the state it leaves behind, the quote in the paragraph would open instead.
  runCases({
      {"an opened quote closes in the paragraph after each heading",
       "# A \"b\n\nx \" y\n\n# C \"d\n\nz \" w\n",
       "<nav>\n\n<ul>\n<li><a href=\"#a-b\">A &ldquo;b</a></li>\n\n<li><a href=\"#c-d\">C &ldquo;d</a></li>\n"
       "</ul>\n\n</nav>\n\n<h1 id=\"a-b\">A &ldquo;b</h1>\n\n<p>x &rdquo; y</p>\n\n"
       "<h1 id=\"c-d\">C &ldquo;d</h1>\n\n<p>z &rdquo; w</p>\n\n"},
  });
  std::string heading;
  // 1500 times six bytes and the final word make a heading of 9003 bytes. The exclamation marks
  // keep it from being a plain text of letters, digits and blanks.
  for (int i = 0; i < 1500; ++i) heading += "word! ";
  heading += "end";
  std::string out = RenderMarkdown("# " + heading + "\n\n## Next\n");
  std::string entry = "<a href=\"#";
  std::size_t at = out.find(entry);
  ASSERT_NE(at, std::string::npos);
  // The 2 steps over the quote and the angle bracket that end the opening tag, so text stands on
  // the first letter of the entry.
  std::size_t text = out.find("\">", at) + 2;
  std::string inList = out.substr(text, out.find("</a>", text) - text);
  // Nothing in this heading needs escaping or smart punctuation, so the rendered text is as long
  // as the source. A shorter or longer entry means that part of it was lost or written twice.
  EXPECT_EQ(inList.size(), heading.size());
  EXPECT_TRUE(contains(out, "\">" + inList + "</h1>"));
  EXPECT_TRUE(contains(out, "<h2 id=\"next\">Next</h2>"));
}

TEST(RenderInto, AppendsTheSameFragment) {
  const std::string input = "# Title\n\nSome *text* and [a link](http://e.x/).\n";
  // The page starts with content of its own, which must still be in front afterwards: this
  // overload adds to the string and does not clear it.
  std::string page = "prefix";
  md::RenderMarkdown(input, page);
  EXPECT_EQ(page, "prefix" + RenderMarkdown(input));
}

// Gathers what a streamed conversion hands over, and how it came.
struct Gathered : md::PageSink {
  std::string page;
  std::size_t pieces = 0, largest = 0;
  // A string_view does not own its bytes, so they are copied into the page before the call
  // returns. The count and the largest size are kept for the check that a long page really arrives
  // in pieces.
  void write(std::string_view piece) override {
    page.append(piece);
    ++pieces;
    largest = std::max(largest, piece.size());
  }
};

// Streamed, every kind of document gives the same bytes as the page in one
// string: no headings, plain ones (streamed from the start), others that
// the body reads back from the list, and those that send the list through
// its two second tries (quotes set by a heading, references that run out).
TEST(RenderInto, StreamedGivesTheSameFragment) {
  // The address is 200000 bytes long and is used 120 times ahead of the heading, about 24
  // megabytes if all of them became links. The allowance for references is meant to run out before
  // the heading, which uses the same label, is written.
  std::string longRef = "[r]: http://e.x/" + std::string(200000, 'a') + "\n\n";
  for (int i = 0; i < 120; ++i) longRef += "[r] ";
  longRef += "\n\n# Head [r]\n";
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "# a\n\ntext " + std::to_string(i) + "\n\n";
  // A long run of plain headings, then one with emphasis and an ampersand at the very end. The
  // heading that rules out the simple path is thus met only after 20000 plain ones.
  std::string mixed = flood + "## *b* & c\n\n" + std::string(50000, 'x') + "\n";
  const std::vector<std::pair<const char*, std::string>> docs = {
      {"empty", ""},
      {"no headings", "Some *text* and [a link](http://e.x/).\n\n" + std::string(40000, 'y') + "\n"},
      {"plain headings", flood},
      {"a heading read back", mixed},
      {"quotes set by headings", "# A \"b\n\nx \" y\n\n# C \"d\n\nz \" w\n"},
      {"a heading with a reference", "# A [r]\n\n[r]: /u\n"},
      {"references run out", longRef},
      {"title and explicit ids", "% The title\n\n# One {#x}\n\n## Two\n\n# One\n"},
  };
  for (const auto& [name, input] : docs) {
    // A new sink for each document, since it gathers whatever it is given.
    Gathered g;
    md::RenderMarkdown(input, g);
    EXPECT_EQ(g.page, RenderMarkdown(input)) << name;
  }
  // A large page comes in pieces, none of them the whole page.
  Gathered g;
  md::RenderMarkdown(flood, g);
  // Equal bytes alone would not show streaming, because one write of the full page would pass that
  // check. Here the page has to come in more than two pieces, none of them as large as a quarter
  // of it.
  EXPECT_GT(g.pieces, 2u);
  EXPECT_LT(g.largest, g.page.size() / 4);
}

// When references run out in the body, a heading reads otherwise there than
// it did when the contents list was sized; the list still shows the heading
// as the body does.
TEST(TableOfContents, EntryFollowsTheBodyWhenReferencesRunOut) {
  // The same shape as longRef in the streaming test, but here the entry in the list is compared
  // with the heading in the body.
  std::string input = "[r]: http://e.x/" + std::string(200000, 'a') + "\n\n";
  for (int i = 0; i < 120; ++i) input += "[r] ";
  input += "\n\n# Head [r]\n";
  std::string out = RenderMarkdown(input);
  const std::string link = "<a href=\"#head-r\">";
  std::size_t entry = out.find(link);
  // If the entry is missing, only the first 200 bytes are printed, because the page holds many
  // copies of the long address.
  ASSERT_NE(entry, std::string::npos) << out.substr(0, 200);
  std::size_t from = entry + link.size();
  // The end is searched with the item's closing tag included. If the heading's reference were
  // still written as a link, its own closing tag would otherwise cut the text short.
  std::string inToc = out.substr(from, out.find("</a></li>", from) - from);
  // The id is head-r whether or not the reference became a link, as it comes from the visible
  // words. Only the text between the tags can differ, and it has to match the list exactly.
  EXPECT_TRUE(contains(out, "<h1 id=\"head-r\">" + inToc + "</h1>"));
}

}  // namespace
