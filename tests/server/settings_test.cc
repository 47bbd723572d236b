/*
 * Checks the declared settings with their order and defaults, the clean-up of the port value, and
 * the style block made for Markdown pages. The CSS tests compare whole strings: rulesFor() builds
 * the fixed rules for a class, and the bytes of the CSS file must follow them.
 */
#include "server/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/temp_tree.h"

namespace {

TEST(PortFromSetting, RemovesOneLeadingColon) {
  // One colon goes, and only from the front: "::9000" keeps its second colon and "90:00" is
  // unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"8100", "8100"}, {":9000", "9000"}, {"::9000", ":9000"},
      {"", ""},         {":", ""},         {"90:00", "90:00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(server::portFromSetting(in), out) << in;
}

TEST(DeclareSettings, DefaultsAndOrder) {
  auto set = args::NewArgSet({}, {"folio-test"});
  server::declareSettings(*set);
  // Cleared before Parse(), so that variables set in the caller's shell can't reach the defaults
  // checked below.
  for (const char* key : {"P", "MD", "RO", "HTTPS", "MD_CSS", "MD_CLASS", "D"}) ::unsetenv(key);
  ASSERT_FALSE(set->Parse());
  const char* keys[] = {"p", "md", "ro", "https", "md-css", "md-class", "d"};
  // Stops here on a different count, because the loop below indexes seven entries.
  ASSERT_EQ(set->args().size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(set->args()[i]->Flag, keys[i]);
  EXPECT_EQ(set->Get("p")->GetString(), "8100");
  EXPECT_TRUE(set->Get("md")->GetBool());
  EXPECT_FALSE(set->Get("ro")->GetBool());
  EXPECT_FALSE(set->Get("https")->GetBool());
  EXPECT_EQ(set->Get("md-css")->GetString(), "/dev/null");
  EXPECT_EQ(set->Get("md-class")->GetString(), "phb");
  EXPECT_EQ(set->Get("d")->GetString(), "./public");
  EXPECT_EQ(set->Get("md-class")->Help, "class to wrap md");
}

// ".K" marks the places where the class name goes; rulesFor() fills them in.
const char kFourRules[] =
    "body > div { margin: auto; overflow: auto; }\n"
    ".K { width: auto !important; overflow: auto !important; background-repeat: repeat-x; }\n"
    ".K hr+table { margin-top: 40px !important; }\n"
    ".K nav { display: none; }\n";

// Replaces the first ".K" until none is left. cls must not begin with "K" or contain ".K", or the
// search would find its own replacement again and not end.
std::string rulesFor(const std::string& cls) {
  std::string rules = kFourRules;
  for (size_t at; (at = rules.find(".K")) != std::string::npos;) rules.replace(at, 2, "." + cls);
  return rules;
}

TEST(ComposeMdCss, EmptyPathReadsNothing) {
  // With no path there is not even a style element, unlike /dev/null below, which is read as an
  // empty file and still gives the four rules.
  auto css = server::composeMdCss("", "phb");
  ASSERT_TRUE(css.ok());
  EXPECT_EQ(*css, "");
}

TEST(ComposeMdCss, DefaultDevNullGivesTheFourRulesOnly) {
  auto css = server::composeMdCss("/dev/null", "phb");
  ASSERT_TRUE(css.ok());
  EXPECT_EQ(*css, "\n<style>\n" + rulesFor("phb") + "</style>");
}

TEST(ComposeMdCss, FileBytesFollowTheRulesUnchanged) {
  support::TempTree tree("folio-css");
  // The explicit length keeps the NUL in the middle; the ten bytes also hold one that is not valid
  // UTF-8 and a closing tag.
  const std::string bytes("i{}\n\0\xff</x>", 10);
  tree.file("x.css", bytes);
  ASSERT_EQ(support::readFile(tree.path("x.css")), bytes);
  // The class goes into the rules as it stands, with its quote, blank and braces.
  auto css = server::composeMdCss(tree.path("x.css"), "a\"b {c}");
  ASSERT_TRUE(css.ok());
  EXPECT_EQ(*css, "\n<style>\n" + rulesFor("a\"b {c}") + bytes + "</style>");
}

TEST(ComposeMdCss, ReadErrorsNameThePath) {
  // The first path fails on opening; "/" can be opened, and its error comes from the read.
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/x.css", "open /nonexistent/x.css: no such file or directory"},
      {"/", "read /: is a directory"},
  };
  for (const auto& [path, message] : cases) {
    auto css = server::composeMdCss(path, "phb");
    ASSERT_FALSE(css.ok()) << path;
    EXPECT_EQ(css.error().message, message);
  }
}

}  // namespace
