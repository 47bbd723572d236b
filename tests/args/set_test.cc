/*
 * Checks how an argument stores values of changing kinds: Set converts an Any to the kind its Type
 * calls for, NewArg fills in the names and the default, and the getters and text forms read the
 * result. Set either stores the converted value or returns an error and leaves Value alone. A
 * default stays raw until it is passed to Set, so a getter may yield a zero value before that.
 * Conversions are listed in one table that a single test walks through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "args/args.h"

namespace args {
namespace {

// One conversion of Set: the argument's Type, the given value, and the stored value or the
// error message.
struct SetCase {
  // Shown through SCOPED_TRACE, so a failure names its row.
  const char* name;
  Type type;
  Any given;
  // Compared with Value when the conversion should succeed; rows that expect an error leave it
  // empty.
  Any want;
  // Null means that Set must succeed; otherwise this is the complete message.
  const char* error = nullptr;
};

// Not one of the six types tested here. It shows that an unknown Type is reported as <nil> and
// that Set refuses values for it.
const Type kBadType = static_cast<Type>(7);

// The rows are grouped by target type. A kind that cannot be converted gives the "incompatible
// set" message, which names the given kind, the argument and the wanted type. Text that was tried
// and failed gives the parser's own message instead. No unit is guessed for plain numbers: 5 and
// 90.0 are refused as durations and 5 is refused as a time, while text such as 1h30m carries its
// units and is accepted.
std::vector<SetCase> setCases() {
  // An int accepts a float64 that is whole and fits: -2^63 passes, 2^63 is one past the maximum.
  // Int text is read in base 10, so 0x10 and 1_0 fail. Floats are stored in single precision:
  // 16777217 is 2^24 + 1 and rounds to 16777216, and a float64 of 1e300 becomes infinity. Text
  // beyond that range is refused instead, and refused float text is reported with the integer
  // parser's error, so 1e39 yields a ParseInt message.
  return {
      {"int from int", Type::Int, Any(5), Any(5)},
      {"int from whole float", Type::Int, Any(3.0), Any(3)},
      {"int from negative whole float", Type::Int, Any(-2.0), Any(-2)},
      {"int from float -2^63", Type::Int, Any(-9223372036854775808.0),
       Any(std::numeric_limits<std::int64_t>::min())},
      {"int from fraction",
       Type::Int,
       Any(3.5),
       {},
       "incompatible set of type float64 for arg $N/-n type int"},
      {"int from 2^63",
       Type::Int,
       Any(9223372036854775808.0),
       {},
       "incompatible set of type float64 for arg $N/-n type int"},
      {"int from NaN",
       Type::Int,
       Any(std::nan("")),
       {},
       "incompatible set of type float64 for arg $N/-n type int"},
      {"int from infinity",
       Type::Int,
       Any(HUGE_VAL),
       {},
       "incompatible set of type float64 for arg $N/-n type int"},
      {"int from text", Type::Int, Any("+7"), Any(7)},
      {"int from negative text", Type::Int, Any("-12"), Any(-12)},
      {"int from hex text",
       Type::Int,
       Any("0x10"),
       {},
       "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {"int from blank text",
       Type::Int,
       Any(" 5"),
       {},
       "strconv.ParseInt: parsing \" 5\": invalid syntax"},
      {"int from underscore text",
       Type::Int,
       Any("1_0"),
       {},
       "strconv.ParseInt: parsing \"1_0\": invalid syntax"},
      {"int from huge text",
       Type::Int,
       Any("9223372036854775808"),
       {},
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"int from bool",
       Type::Int,
       Any(true),
       {},
       "incompatible set of type bool for arg $N/-n type int"},
      {"int from uint64",
       Type::Int,
       Any(std::uint64_t{1} << 63),
       {},
       "incompatible set of type uint64 for arg $N/-n type int"},
      {"int from float32",
       Type::Int,
       Any(1.0f),
       {},
       "incompatible set of type float32 for arg $N/-n type int"},
      {"int from nothing",
       Type::Int,
       Any(),
       {},
       "incompatible set of type <nil> for arg $N/-n type int"},

      {"string from text", Type::String, Any("8100"), Any("8100")},
      {"string from int",
       Type::String,
       Any(8100),
       {},
       "incompatible set of type int for arg $N/-n type string"},
      {"string from float",
       Type::String,
       Any(8100.0),
       {},
       "incompatible set of type float64 for arg $N/-n type string"},
      {"string from list",
       Type::String,
       makeList({Any("a")}),
       {},
       "incompatible set of type []interface {} for arg $N/-n type string"},
      {"string from map",
       Type::String,
       makeMap({{"a", Any(1)}}),
       {},
       "incompatible set of type map[string]interface {} for arg $N/-n type string"},

      {"bool from bool", Type::Bool, Any(true), Any(true)},
      {"bool from T", Type::Bool, Any("T"), Any(true)},
      {"bool from False", Type::Bool, Any("False"), Any(false)},
      {"bool from yes",
       Type::Bool,
       Any("yes"),
       {},
       "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"bool from empty",
       Type::Bool,
       Any(""),
       {},
       "strconv.ParseBool: parsing \"\": invalid syntax"},
      {"bool from int",
       Type::Bool,
       Any(1),
       {},
       "incompatible set of type int for arg $N/-n type bool"},
      {"bool from float",
       Type::Bool,
       Any(1.0),
       {},
       "incompatible set of type float64 for arg $N/-n type bool"},

      {"duration from duration", Type::Duration, Any(Duration{7}), Any(Duration{7})},
      {"duration from text", Type::Duration, Any("1h30m"), Any(Duration{90 * kMinute})},
      {"duration from unitless text",
       Type::Duration,
       Any("5"),
       {},
       "time: missing unit in duration \"5\""},
      {"duration from int",
       Type::Duration,
       Any(5),
       {},
       "incompatible set of type int for arg $N/-n type time.Duration"},
      {"duration from float",
       Type::Duration,
       Any(90.0),
       {},
       "incompatible set of type float64 for arg $N/-n type time.Duration"},

      {"time from time", Type::Time, Any(Time{86400, 5, Zone{Zone::Kind::Fixed, 3600, "X"}}),
       Any(Time{86400, 5, Zone{Zone::Kind::Fixed, 3600, "X"}})},
      {"time from int",
       Type::Time,
       Any(5),
       {},
       "incompatible set of type int for arg $N/-n type time.Time"},
      {"time from float",
       Type::Time,
       Any(5.0),
       {},
       "incompatible set of type float64 for arg $N/-n type time.Time"},
      {"time from bad text",
       Type::Time,
       Any("tomorrow"),
       {},
       "parsing time \"tomorrow\" as \"15:04\": cannot parse \"tomorrow\" as \"15\""},

      {"float from float32", Type::Float, Any(0.5f), Any(0.5f)},
      {"float from float64", Type::Float, Any(0.1), Any(0.1f)},
      {"float from huge float64", Type::Float, Any(1e300),
       Any(std::numeric_limits<float>::infinity())},
      {"float from largest float32 as float64", Type::Float,
       Any(static_cast<double>(std::numeric_limits<float>::max())),
       Any(std::numeric_limits<float>::max())},
      {"float from int", Type::Float, Any(16777217), Any(16777216.0f)},
      {"float from text", Type::Float, Any("2.5"), Any(2.5f)},
      {"float from integer text", Type::Float, Any("-3"), Any(-3.0f)},
      {"float from exponent text", Type::Float, Any("1e3"), Any(1000.0f)},
      {"float from text beyond float32",
       Type::Float,
       Any("1e39"),
       {},
       "strconv.ParseInt: parsing \"1e39\": invalid syntax"},
      {"float from long integer text",
       Type::Float,
       Any("1000000000000000000000000000000000000000"),
       {},
       "strconv.ParseInt: parsing \"1000000000000000000000000000000000000000\": value out of "
       "range"},
      {"float from word",
       Type::Float,
       Any("abc"),
       {},
       "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"float from uint64",
       Type::Float,
       Any(std::uint64_t{5}),
       {},
       "incompatible set of type uint64 for arg $N/-n type float32"},
      {"float from bool",
       Type::Float,
       Any(false),
       {},
       "incompatible set of type bool for arg $N/-n type float32"},

      {"type 7 from int",
       kBadType,
       Any(1),
       {},
       "incompatible set of type int for arg $N/-n type <nil>"},
      {"type 7 from text",
       kBadType,
       Any("1"),
       {},
       "incompatible set of type string for arg $N/-n type <nil>"},
      {"type -1 from nothing",
       static_cast<Type>(-1),
       Any(),
       {},
       "incompatible set of type <nil> for arg $N/-n type <nil>"},
  };
}

TEST(Set, ConversionTable) {
  for (const auto& c : setCases()) {
    SCOPED_TRACE(c.name);
    // A text that no row asks for, so an untouched Value can be told from a converted one.
    const Any before("previous");
    // The name n is what appears in the messages as $N, its upper-case environment form, and as
    // -n, its flag form.
    auto a = NewArg(c.type, "n", "", before);
    auto err = a->Set(c.given);
    if (c.error) {
      // Has to be a fatal check, since the next line dereferences the error.
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message, c.error);
      EXPECT_EQ(a->Value, before) << "a refused value changes nothing";
    } else {
      // The streamed message is evaluated only when the assertion fails, that is, when an error
      // exists to dereference.
      ASSERT_FALSE(err) << err->message;
      EXPECT_EQ(a->Value, c.want) << a->Value.typeName() << " " << a->Value.text();
    }
  }
}

TEST(Set, FlagReferenceIsNoValueOfAnyType) {
  // The reference shares ownership of constant storage that holds a text.
  auto ref = FlagRef{std::make_shared<const FlagStorage>(std::string("x"))};
  // The loop includes Type::String on purpose: Set does not look through the reference, so even a
  // text argument refuses a reference to text.
  for (Type t : {Type::Int, Type::String, Type::Bool, Type::Duration, Type::Time, Type::Float}) {
    auto a = NewArg(t, "k", "", Any());
    auto err = a->Set(ref);
    ASSERT_TRUE(err);
    // The kind of a reference is written as the kind of its target with a leading *.
    EXPECT_EQ(err->message,
              "incompatible set of type *string for arg $K/-k type " + std::string(String(t)));
  }
}

TEST(Set, TimeFromDurationIsNowPlusIt) {
  auto a = NewArg(Type::Time, "t", "", Any());
  // The clock is read on both sides of Set, and the result must lie between the two readings plus
  // one hour. If they are 1000 and 1001 seconds, 4600 and 4601 are both accepted.
  Time before = now();
  ASSERT_FALSE(a->Set(Duration{kHour}));
  Time after = now();
  const Time* t = a->Value.get<Time>();
  ASSERT_TRUE(t);
  // A duration has no zone of its own, so the resulting time is given the local one.
  EXPECT_EQ(t->zone.kind, Zone::Kind::Local);
  EXPECT_GE(t->unixSeconds, before.unixSeconds + 3600);
  EXPECT_LE(t->unixSeconds, after.unixSeconds + 3600);
}

TEST(TypeString, NamesTheCanonicalKind) {
  EXPECT_EQ(String(Type::Int), "int");
  EXPECT_EQ(String(Type::String), "string");
  EXPECT_EQ(String(Type::Bool), "bool");
  EXPECT_EQ(String(Type::Duration), "time.Duration");
  EXPECT_EQ(String(Type::Time), "time.Time");
  // Float arguments hold single precision, so the name is float32 and not float64.
  EXPECT_EQ(String(Type::Float), "float32");
  EXPECT_EQ(String(kBadType), "<nil>");
  // The text form of a Type is the name its canonical value is shown with.
  EXPECT_EQ(String(Type::Duration), Any(Duration{}).typeName());
  EXPECT_EQ(String(Type::Time), Any(Time{}).typeName());
  EXPECT_EQ(String(Type::Float), Any(1.0f).typeName());
}

TEST(NewArg, CaseMappedNamesAndRawValue) {
  // The escape is an accented letter outside ASCII: both names must map its case too, and leave
  // the hyphen as it is.
  auto a = NewArg(Type::Int, "Md-Css\u00e9", "help", Any("12"));
  EXPECT_EQ(a->Env, "MD-CSS\u00c9");
  EXPECT_EQ(a->Flag, "md-css\u00e9");
  EXPECT_EQ(a->Help, "help");
  EXPECT_EQ(a->Value, Any("12")) << "the default is not converted before the first Set";
  EXPECT_EQ(a->Default, Any("12"));
  // Value still holds the text "12", which GetInt does not parse, so it answers 0 until Set has
  // converted it.
  EXPECT_EQ(a->GetInt(), 0);
  ASSERT_FALSE(a->Set(a->Default));
  EXPECT_EQ(a->GetInt(), 12);
}

TEST(Getters, OnlyTheCanonicalKindOfTheirType) {
  // GetString and GetBool answer with empty text and false for an int argument instead of
  // converting it, while String() formats whatever is stored.
  auto i = NewArg(Type::Int, "i", "", Any(3));
  ASSERT_FALSE(i->Set(i->Default));
  EXPECT_EQ(i->GetString(), "");
  EXPECT_FALSE(i->GetBool());
  EXPECT_EQ(i->String(), "3");

  auto rawBool = NewArg(Type::Bool, "b", "", Any("true"));
  EXPECT_FALSE(rawBool->GetBool()) << "a raw text default is no boolean yet";
  ASSERT_FALSE(rawBool->Set(rawBool->Default));
  EXPECT_TRUE(rawBool->GetBool());

  // Type and default disagree here. GetBool yields false although the stored value is true,
  // because the argument is no Bool; GetString yields empty text because the value is no text.
  auto textInBoolArg = NewArg(Type::String, "s", "", Any(true));
  EXPECT_FALSE(textInBoolArg->GetBool());
  EXPECT_EQ(textInBoolArg->GetString(), "");

  // This raw default already has the kind its type calls for, so the getter can read it without a
  // Set.
  auto s = NewArg(Type::String, "s", "", Any("x"));
  EXPECT_EQ(s->GetString(), "x");
  // A getter of another type falls back to the default-constructed Time.
  EXPECT_EQ(s->GetTime(), Time{});
}

TEST(AnyText, PlainForms) {
  EXPECT_EQ(Any().text(), "<nil>");
  EXPECT_EQ(Any(std::uint64_t{18446744073709551615u}).text(), "18446744073709551615");
  // Formatted at float width; at double width the same number would read 0.10000000149011612.
  EXPECT_EQ(Any(0.1f).text(), "0.1");
  EXPECT_EQ(Any(Duration{kHour}).text(), "1h0m0s");
  // List items are separated by a blank and texts inside are not quoted.
  EXPECT_EQ(makeList({Any(1), Any("a")}).text(), "[1 a]");
  EXPECT_EQ(makeMap({{"k", Any(true)}}).text(), "map[k:true]");
  EXPECT_EQ(Any(Time{0, 0, Zone{}}).text(), "1970-01-01 00:00:00 +0000 UTC");
  // 3600 seconds after the epoch is 01:00 UTC on 1 January 1970; seven hours less gives 18:00 on
  // 31 December 1969. The 500000000 nanoseconds print as .5, without trailing zeros.
  EXPECT_EQ(Any(Time{3600, 500000000, Zone{Zone::Kind::Fixed, -7 * 3600, "PDT"}}).text(),
            "1969-12-31 18:00:00.5 -0700 PDT");
  struct RefCase {
    FlagStorage storage;
    const char* type;
    const char* text;
  };
  // One row for each kind a flag can hold. The type name gains a *, while the text is that of the
  // value pointed at, not an address.
  for (const auto& r :
       {RefCase{std::int64_t{5}, "*int", "5"}, RefCase{std::string("s"), "*string", "s"},
        RefCase{true, "*bool", "true"}, RefCase{Duration{kSecond}, "*time.Duration", "1s"},
        RefCase{0.5, "*float64", "0.5"}}) {
    Any ref = FlagRef{std::make_shared<const FlagStorage>(r.storage)};
    EXPECT_EQ(ref.typeName(), r.type);
    EXPECT_EQ(ref.text(), r.text);
  }
  // Text stays text and never becomes a boolean.
  EXPECT_EQ(Any("true").kind(), Kind::String);
}

}  // namespace
}  // namespace args
