/*
 * Checks how YAML and JSON documents become Entries, pairs of a key and an Any. Both readers take
 * the text and a file name, and return either the entries or an error whose message begins with
 * that name. A null document gives no entries, and any other top level that is not a map is
 * refused. They differ in their scalars: plain YAML text may become a boolean, null, integer,
 * float or text, while a JSON number becomes a float64.
 */
#include "args/sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace args {
namespace {

// The result points into e and lasts only as long as e does. A missing key gives null, and the
// tests dereference without checking, so look up keys the document holds. The first match wins, so
// the checks on repeated keys show that the reader let the later value replace the earlier one.
const Any* find(const Entries& e, const std::string& key) {
  for (const auto& [k, v] : e)
    if (k == key) return &v;
  return nullptr;
}

TEST(YamlPlainScalars, ResolutionTable) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    Any want;
  };
  // Boolean and null words count in lower, upper and capitalised form, so yEs stays text. Decimal
  // integers widen step by step: int64, then uint64 from 2^63, then float64 from 2^64 or below
  // -2^63. A hexadecimal number that is too large stays text instead. 08 is no octal number and
  // falls through to the float 8.0. Dates, clock readings and durations are left as text.
  const Case cases[] = {
      {"y", Any(true)},
      {"Yes", Any(true)},
      {"YES", Any(true)},
      {"True", Any(true)},
      {"on", Any(true)},
      {"ON", Any(true)},
      {"N", Any(false)},
      {"no", Any(false)},
      {"FALSE", Any(false)},
      {"Off", Any(false)},
      {"yEs", Any("yEs")},
      {"oN", Any("oN")},
      {"", Any()},
      {"~", Any()},
      {"null", Any()},
      {"Null", Any()},
      {"NULL", Any()},
      {"nULL", Any("nULL")},
      {"8100", Any(8100)},
      {"-12", Any(-12)},
      {"+12", Any(12)},
      {"1_000", Any(1000)},
      {"0x1F", Any(31)},
      {"0o17", Any(15)},
      {"017", Any(15)},
      {"0b11", Any(3)},
      {"-0x10", Any(-16)},
      {"0", Any(0)},
      {"9223372036854775807", Any(std::numeric_limits<std::int64_t>::max())},
      {"9223372036854775808", Any(std::uint64_t{9223372036854775808u})},
      {"18446744073709551615", Any(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Any(18446744073709551616.0)},
      {"-9223372036854775809", Any(-9223372036854775809.0)},
      {"0x10000000000000000", Any("0x10000000000000000")},
      {"08", Any(8.0)},
      {"1.5", Any(1.5)},
      {"-.5", Any(-0.5)},
      {"1e3", Any(1000.0)},
      {"2.5E-1", Any(0.25)},
      {"1.", Any(1.0)},
      {".inf", Any(kInf)},
      {"+.Inf", Any(kInf)},
      {"-.INF", Any(-kInf)},
      {".Inf", Any(kInf)},
      {"1e400", Any("1e400")},
      {"1e", Any("1e")},
      {".", Any(".")},
      {"0x1p3", Any("0x1p3")},
      {"inf", Any("inf")},
      {"2022-07-09", Any("2022-07-09")},
      {"2022-07-09T14:05:00Z", Any("2022-07-09T14:05:00Z")},
      {"90s", Any("90s")},
      {"14:05", Any("14:05")},
      {"hello world", Any("hello world")},
  };
  for (const auto& c : cases) {
    Any got = resolvePlainScalar(c.text);
    EXPECT_EQ(got, c.want) << "\"" << c.text << "\" gave " << got.typeName() << " " << got.text();
  }
  // NaN does not equal itself, so it cannot be a table row; with a sign it is ordinary text.
  EXPECT_TRUE(std::isnan(*resolvePlainScalar(".NaN").get<double>()));
  EXPECT_EQ(resolvePlainScalar("-.nan"), Any("-.nan"));
}

TEST(YamlReader, QuotedBlockAndTaggedScalarsStayText) {
  // Quotes, a block scalar and the !!str tag each switch off the typing of plain scalars: a is
  // text while f, with the same digits, is an integer. The block keeps its final newline, and h,
  // which has no value, is null just like ~.
  auto e = readYaml("a: \"8100\"\nb: 'yes'\nc: |\n  8100\nd: !!str 12\ne: yes\nf: 8100\ng: ~\nh:\n",
                    "c.yaml");
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(*find(*e, "a"), Any("8100"));
  EXPECT_EQ(*find(*e, "b"), Any("yes"));
  EXPECT_EQ(*find(*e, "c"), Any("8100\n"));
  EXPECT_EQ(*find(*e, "d"), Any("12"));
  EXPECT_EQ(*find(*e, "e"), Any(true));
  EXPECT_EQ(*find(*e, "f"), Any(8100));
  EXPECT_EQ(*find(*e, "g"), Any());
  EXPECT_EQ(*find(*e, "h"), Any());
}

TEST(YamlReader, NestedValuesAndRepeatedKeys) {
  auto e = readYaml("l: [1, x]\nm: {k: v}\nr: 1\nr: 2\n", "c.yaml");
  ASSERT_TRUE(e) << e.error().message;
  // Scalars inside lists and maps are typed as at the top level, so 1 is an integer here.
  EXPECT_EQ(*find(*e, "l"), makeList({Any(1), Any("x")}));
  EXPECT_EQ(*find(*e, "m"), makeMap({{"k", Any("v")}}));
  EXPECT_EQ(*find(*e, "r"), Any(2));
}

TEST(YamlReader, EmptyOrNullDocumentSetsNothing) {
  // The last document is a bare start marker, whose content is null.
  for (const char* doc : {"", "~\n", "# only a comment\n", "---\n"}) {
    auto e = readYaml(doc, "c.yaml");
    ASSERT_TRUE(e) << doc;
    EXPECT_TRUE(e->empty());
  }
}

TEST(YamlReader, BadDocumentsAreErrors) {
  // The brackets balance, so the refusal must come from the depth and not from a syntax error.
  const std::string deepFlow = std::string(5000, '[') + std::string(5000, ']');
  const std::string deepBlock = [] {
    std::string s;
    // Each line is indented one blank more than the last, which nests 400 maps.
    for (int i = 0; i < 400; ++i) s += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
    return s;
  }();
  // Nine levels of aliases of ten: far more values than the file has bytes.
  std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level names the one before it ten times, so a1 stands for 100 scalars and a8 for 10^9.
  for (int i = 1; i < 9; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ", *a" : "*a") + std::to_string(i - 1);
    laughs += "]\n";
  }
  for (const std::string& doc :
       {std::string("[1, 2]"), std::string("just text"), std::string("a: [1, 2\n"),
        std::string("a: b: c\n"), std::string("\"unterminated\n"), std::string("- a\n- b\n"),
        std::string("x: *nowhere\n"), deepFlow, "v: " + deepFlow, deepBlock, laughs}) {
    auto e = readYaml(doc, "c.yaml");
    EXPECT_FALSE(e) << doc.substr(0, 40);
    // EXPECT_FALSE lets the test go on, so this guards the call to error().
    if (!e) {
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(e.error().message.rfind("c.yaml: ", 0), 0u) << e.error().message;
    }
  }
}

TEST(JsonReader, EveryNumberIsAFloat64) {
  // 18446744073709551615 has no exact double; both the document's number and the expected literal
  // round to 2^64, so they compare equal.
  auto e =
      readJson(R"({"i": 8100, "n": -1, "u": 18446744073709551615, "f": 1.5, "s": "90s", "b": true,
                       "z": null, "l": [1, "a"], "m": {"k": false}, "d": 1, "d": 2})",
               "c.json");
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(*find(*e, "i"), Any(8100.0));
  EXPECT_EQ(*find(*e, "n"), Any(-1.0));
  EXPECT_EQ(*find(*e, "u"), Any(18446744073709551615.0));
  EXPECT_EQ(*find(*e, "f"), Any(1.5));
  EXPECT_EQ(*find(*e, "s"), Any("90s"));
  EXPECT_EQ(*find(*e, "b"), Any(true));
  EXPECT_EQ(*find(*e, "z"), Any());
  EXPECT_EQ(*find(*e, "l"), makeList({Any(1.0), Any("a")}));
  EXPECT_EQ(*find(*e, "m"), makeMap({{"k", Any(false)}}));
  EXPECT_EQ(*find(*e, "d"), Any(2.0));
}

TEST(JsonReader, NullTopLevelSetsNothingOtherKindsFail) {
  auto null = readJson(" null ", "c.json");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->empty());
  // Balanced like the YAML case, so depth is the one reason to refuse it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Besides wrong top-level kinds, these rows cover a trailing comma, a byte that is not valid
  // UTF-8, and a second document after the first.
  for (const std::string& doc :
       {std::string("[1]"), std::string("\"x\""), std::string("1"), std::string(""),
        std::string("{"), std::string("{\"a\": 1,}"), std::string("{\"a\": \"\xff\"}"),
        std::string("{} {}"), deep, "{\"a\": " + deep + "}"}) {
    auto e = readJson(doc, "c.json");
    EXPECT_FALSE(e) << doc.substr(0, 40);
    if (!e) {
      EXPECT_EQ(e.error().message.rfind("c.json: ", 0), 0u) << e.error().message;
    }
  }
  // Brackets inside strings do not count as nesting.
  auto text = readJson("{\"a\": \"" + std::string(1000, '[') + "\\\"\"}", "c.json");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*find(*text, "a"), Any(std::string(1000, '[') + "\""));
}

}  // namespace
}  // namespace args
