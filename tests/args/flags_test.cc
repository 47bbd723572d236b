/*
 * Checks how a FlagSet declares flags, parses command-line words into typed storage, and reports
 * errors and usage text. Each successful define hands back a shared pointer to the flag's variant
 * storage, and a later parse writes into that same storage, so a test declares first, parses
 * second and then reads with std::get. The set prints to the stream it was constructed with, which
 * lets a test compare the printed text with the returned error and with usage().
 */
#include "args/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace args {
namespace {

// A flag set of every kind, as a program would declare it.
struct Flags {
  // Must stand before set, which is built on this stream: members are initialised in declaration
  // order.
  std::ostringstream out;
  FlagSet set{"prog", out};
  // The default passed to define fixes the kind held here, and std::get throws when a test asks
  // for a different one.
  std::shared_ptr<FlagStorage> n, s, b, d, f;

  // The results are dereferenced unchecked, so the five names have to be distinct and acceptable
  // to define.
  Flags() {
    n = *set.define("n", "a number", FlagStorage{std::int64_t{0}});
    s = *set.define("s", "a text", FlagStorage{std::string("x")});
    b = *set.define("b", "a switch", FlagStorage{false});
    d = *set.define("d", "a wait", FlagStorage{Duration{0}});
    f = *set.define("f", "a ratio", FlagStorage{0.0});
  }
  // The status converts to true when it carries an error, hence ASSERT_FALSE for a successful
  // parse.
  folio::Status parse(std::vector<std::string> words) { return set.parse(words); }
};

TEST(FlagParse, ValuesByKind) {
  Flags f;
  // The integer text has a base prefix and a digit separator, so 0x1_0 is 16. The text flag splits
  // at the first = and keeps the second, and 1m30s is 60 + 30 = 90 seconds.
  ASSERT_FALSE(f.parse({"-n", "0x1_0", "--s=a=b", "-b", "-d", "1m30s", "-f=-2.5e3"}));
  EXPECT_EQ(std::get<std::int64_t>(*f.n), 16);
  EXPECT_EQ(std::get<std::string>(*f.s), "a=b");
  EXPECT_TRUE(std::get<bool>(*f.b));
  EXPECT_EQ(std::get<Duration>(*f.d).ns, 90 * kSecond);
  EXPECT_EQ(std::get<double>(*f.f), -2500);
  EXPECT_EQ(f.out.str(), "");
}

TEST(FlagParse, WordRules) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string s;
    bool b;
  };
  // The defaults are x and false, so an unchanged field shows that parsing stopped before reaching
  // its flag. In the first row -b becomes true without consuming the next word; "false" is then a
  // non-flag word that ends parsing, and -s y is not applied.
  const Case cases[] = {
      {"a boolean never takes the next word", {"-b", "false", "-s", "y"}, "x", true},
      {"boolean with a value", {"-b=false"}, "x", false},
      {"boolean word T", {"--b=T"}, "x", true},
      {"value may begin with a dash", {"-s", "-b"}, "-b", false},
      {"empty value after =", {"-s="}, "", false},
      {"last value wins", {"-s", "1", "-s=2", "-b", "-b=0"}, "2", false},
      {"-- ends and is dropped", {"--", "-s", "y"}, "x", false},
      {"a non-flag ends", {"extra", "-s", "y"}, "x", false},
      {"- alone ends", {"-", "-s", "y"}, "x", false},
      {"empty word ends", {"", "-s", "y"}, "x", false},
      {"= after the first character splits", {"-s==v"}, "=v", false},
  };
  for (const auto& c : cases) {
    // A new set for each row keeps values and printed text from carrying over.
    Flags f;
    ASSERT_FALSE(f.parse(c.words)) << c.name;
    EXPECT_EQ(std::get<std::string>(*f.s), c.s) << c.name;
    EXPECT_EQ(std::get<bool>(*f.b), c.b) << c.name;
    EXPECT_EQ(f.out.str(), "") << c.name;
  }
}

TEST(FlagParse, ErrorsPrintTheMessageThenTheUsage) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  // Messages show the name with one dash however it was typed, and without the =value part, so
  // --nope=1 is reported as -nope. A refused value is quoted and escaped, which turns a real tab
  // into \t. Boolean flags have their own wording.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-S", "1"}, "flag provided but not defined: -S"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"-s", "v", "--d"}, "flag needs an argument: -d"},
      {{"-n", "08"}, "invalid value \"08\" for flag -n: parse error"},
      {{"-n=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -n: value out of range"},
      {{"-d", "5"}, "invalid value \"5\" for flag -d: parse error"},
      {{"-f", "1e400"}, "invalid value \"1e400\" for flag -f: value out of range"},
      {{"-f", "x\ty"}, "invalid value \"x\\ty\" for flag -f: parse error"},
      {{"-b=yes"}, "invalid boolean value \"yes\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
  };
  for (const auto& c : cases) {
    Flags f;
    auto err = f.parse(c.words);
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(err->message, c.message);
    // The stream must hold the message, a newline and the usage text, each once and in this order.
    EXPECT_EQ(f.out.str(), std::string(c.message) + "\n" + f.set.usage());
  }
}

TEST(FlagParse, RefusedValueKeepsTheOldOne) {
  Flags f;
  // Words are applied as they are read: the first -n has stored 1 by the time the second fails,
  // and nothing is rolled back.
  ASSERT_TRUE(f.parse({"-n", "1", "-n", "x"}));
  EXPECT_EQ(std::get<std::int64_t>(*f.n), 1);
}

TEST(FlagParse, HelpPrintsOnlyTheUsage) {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-h"}, {"--help"}, {"-help=1"}, {"-s", "v", "-h", "-x"}}) {
    Flags f;
    // Help is reported as an error, yet its message is not printed. In the last row -h comes
    // before the undefined -x, so parsing ends before -x can be refused.
    auto err = f.parse(words);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, kHelpRequested);
    EXPECT_EQ(f.out.str(), f.set.usage());
  }
  // A declared h is an ordinary flag.
  std::ostringstream out;
  FlagSet set("p", out);
  auto h = *set.define("h", "host", FlagStorage{std::string()});
  ASSERT_FALSE(set.parse({"-h", "example"}));
  EXPECT_EQ(std::get<std::string>(*h), "example");
}

TEST(FlagUsage, Layout) {
  std::ostringstream out;
  FlagSet set("./srv", out);
  // A true result means success here, the reverse of the status returned by parse.
  ASSERT_TRUE(set.define("zeta", "last\nsecond line", FlagStorage{std::int64_t{-3}}));
  ASSERT_TRUE(set.define("a", "one-letter switch", FlagStorage{true}));
  ASSERT_TRUE(set.define("ab", "two-letter switch", FlagStorage{false}));
  ASSERT_TRUE(set.define("p", "a `port` to serve", FlagStorage{std::string("8100")}));
  ASSERT_TRUE(set.define("q", "quoted \"x\"", FlagStorage{std::string("a\tb\"")}));
  ASSERT_TRUE(set.define("t", "timeout", FlagStorage{Duration{kHour}}));
  ASSERT_TRUE(set.define("t0", "no timeout", FlagStorage{Duration{0}}));
  ASSERT_TRUE(set.define("r", "ratio", FlagStorage{0.10000000149011612}));
  ASSERT_TRUE(set.define("r0", "zero ratio", FlagStorage{0.0}));
  ASSERT_TRUE(set.define("n", "count", FlagStorage{std::int64_t{0}}));
  ASSERT_TRUE(set.define("e", "empty", FlagStorage{std::string()}));
  ASSERT_TRUE(set.define("B", "upper `", FlagStorage{false}));
  ASSERT_TRUE(set.define("x", "a `switch` here", FlagStorage{false}));
  // Flags come in byte order of their names, not in order of declaration, so B precedes a. A
  // backquoted word in the help names the value and loses its quotes, while a lone backquote
  // stays. Help shares the line when the flag is one letter without a value name; otherwise it
  // starts a new indented line. Zero, false and empty defaults are left out.
  EXPECT_EQ(set.usage(),
            "Usage of ./srv:\n"
            "  -B\tupper `\n"
            "  -a\tone-letter switch (default true)\n"
            "  -ab\n    \ttwo-letter switch\n"
            "  -e string\n    \tempty\n"
            "  -n int\n    \tcount\n"
            "  -p port\n    \ta port to serve (default \"8100\")\n"
            "  -q string\n    \tquoted \"x\" (default \"a\\tb\\\"\")\n"
            "  -r float\n    \tratio (default 0.10000000149011612)\n"
            "  -r0 float\n    \tzero ratio\n"
            "  -t duration\n    \ttimeout (default 1h0m0s)\n"
            "  -t0 duration\n    \tno timeout\n"
            "  -x switch\n    \ta switch here\n"
            "  -zeta int\n    \tlast\n    \tsecond line (default -3)\n");
  EXPECT_EQ(FlagSet("", out).usage(), "Usage:\n");
}

TEST(FlagDefine, RefusesNamesNoCommandLineCouldGive) {
  std::ostringstream out;
  FlagSet set("p", out);
  ASSERT_TRUE(set.define("p", "", FlagStorage{std::string()}));
  // The name alone decides: the second definition is refused although its kind differs.
  auto again = set.define("p", "", FlagStorage{false});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "flag redefined: p");
  // Parsing rejects a third dash and splits at the first =, so neither this name nor the next
  // could be matched.
  auto dash = set.define("-q", "", FlagStorage{false});
  ASSERT_FALSE(dash);
  EXPECT_EQ(dash.error().message, "flag \"-q\" begins with -");
  auto equals = set.define("a=b", "", FlagStorage{false});
  ASSERT_FALSE(equals);
  EXPECT_EQ(equals.error().message, "flag \"a=b\" contains =");
}

}  // namespace
}  // namespace args
