/*
 * Feeds declared arguments through ArgSet::Parse and checks the values, error texts and usage that
 * come out. Parse applies the declared defaults first, then the config files in order, the
 * environment and the command line, with later sources overriding earlier ones. The first error
 * ends it, so the stored values and the captured output show how far it got. Arguments have to be
 * appended before Parse, which does its work once per set. Sets made in the same test share the
 * fixture's environment and output stream, so leftover output has to be cleared before the next
 * comparison.
 */
#include "args/argset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "args/sources.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace args {
namespace {

namespace fs = std::filesystem;

// Flags are listed by name, not in the order serverSet declares them. A false default is left out,
// as -https and -ro show, and string defaults are quoted. Tests compare this text byte for byte.
const char* const kServerUsage =
    "Usage of srv:\n"
    "  -d string\n    \tstatic path to serve (default \"./public\")\n"
    "  -https\n    \thttps only\n"
    "  -md\n    \twhether to render markdown as html (default true)\n"
    "  -md-class string\n    \tclass to wrap md (default \"phb\")\n"
    "  -md-css string\n    \tcss to load for md (default \"/dev/null\")\n"
    "  -p string\n    \tport to serve (default \"8100\")\n"
    "  -ro\n    \tread only mode\n";

// A set with the server's seven settings, the variables they read cleared, and the flag
// parser's output captured.
class ArgSetTest : public ::testing::Test {
 protected:
  // The environment outranks defaults and config files, so a P or D already set in the shell that
  // runs the tests would change their results. The one-letter names after D belong to arguments
  // that single tests declare for themselves.
  void SetUp() override {
    for (const char* v :
         {"P", "MD", "RO", "HTTPS", "MD_CSS", "MD_CLASS", "D", "T", "N", "W", "F", "S", "B"})
      env_.unset(v);
  }

  // Puts the program name in front, so words holds just what follows it on the command line. The
  // order of the Append calls matters: the environment step and String() go through the arguments
  // in this order, and tests depend on p coming before https.
  std::shared_ptr<ArgSet> serverSet(std::vector<std::string> words,
                                    std::vector<std::string> files = {}) {
    words.insert(words.begin(), "srv");
    auto set = NewArgSet(std::move(files), std::move(words));
    set->Append(Type::String, "p", "port to serve", "8100");
    set->Append(Type::Bool, "md", "whether to render markdown as html", true);
    set->Append(Type::Bool, "ro", "read only mode", false);
    set->Append(Type::Bool, "https", "https only", false);
    set->Append(Type::String, "md-css", "css to load for md", "/dev/null");
    set->Append(Type::String, "md-class", "class to wrap md", "phb");
    set->Append(Type::String, "d", "static path to serve", "./public");
    set->SetOutput(out_);
    return set;
  }

  // Returns the full path, ready to be passed to a set as a config file. Table tests call it again
  // with the same name to give the next case new contents.
  std::string file(const std::string& name, const std::string& contents) {
    tree_.file(name, contents);
    return tree_.path(name);
  }

  support::ScopedEnv env_;
  std::ostringstream out_;
  support::TempTree tree_{"args-test"};
  // Initialized from tree_, so it has to stay declared after it: members are constructed in
  // declaration order.
  const fs::path dir_ = tree_.root();
};

// Get matches a key as declared or entirely in upper case. Mixed case (Md-Css) and the environment
// spelling (MD_CSS) find nothing, and a missing key gives a null pointer, or an empty string
// through GetString.
TEST_F(ArgSetTest, DefaultsAndGet) {
  auto set = serverSet({});
  EXPECT_EQ(set->Get("p"), nullptr) << "nothing is found before Parse";
  ASSERT_FALSE(set->Parse());
  EXPECT_EQ(set->Get("p")->GetString(), "8100");
  EXPECT_TRUE(set->Get("md")->GetBool());
  EXPECT_EQ(set->Get("D")->GetString(), "./public");
  EXPECT_EQ(set->Get("md-css"), set->Get("MD-CSS"));
  EXPECT_EQ(set->Get("MD_CSS"), nullptr);
  EXPECT_EQ(set->Get("Md-Css"), nullptr);
  EXPECT_EQ(set->Get("nope"), nullptr);
  EXPECT_EQ(set->GetString("md-class"), "phb");
  EXPECT_EQ(set->GetString("nope"), "");
  EXPECT_FALSE(set->GetBool("ro"));
  EXPECT_EQ(set->Get("p"), set->args()[0]) << "Get gives the argument itself";
  EXPECT_EQ(out_.str(), "");
}

// The settings stop at different layers. p goes 1, 2, 3, 4 through both files, the environment and
// the flag; md-css ends at the environment, md-class at the second file and d at the first.
TEST_F(ArgSetTest, PrecedenceDefaultFileEnvironmentFlag) {
  std::string yaml = file("c.yaml", "p: \"1\"\nd: from-yaml\nmd-class: yaml\nmd-css: yaml\n");
  // The key "unknown" matches no declared argument and is ignored, whatever its type.
  std::string json =
      file("c.json", R"({"p": "2", "md-class": "json", "md-css": "json", "unknown": 5})");
  env_.set("MD_CSS", "env");
  env_.set("P", "3");
  auto set = serverSet({"-p", "4"}, {yaml, json});
  ASSERT_FALSE(set->Parse());
  EXPECT_EQ(set->GetString("p"), "4");
  EXPECT_EQ(set->GetString("md-css"), "env");
  EXPECT_EQ(set->GetString("md-class"), "json") << "a later file overrides an earlier one";
  EXPECT_EQ(set->GetString("d"), "from-yaml");
  // GetString on a Bool argument gives an empty string, not "false".
  EXPECT_EQ(set->GetString("ro"), "");
}

// A variable's name is the key in upper case with dashes turned into underscores, so md-css reads
// MD_CSS alone. The two near misses set here must leave its default in place.
TEST_F(ArgSetTest, EnvironmentNamesAndEmptyValues) {
  env_.set("MD_CLASS", "");
  env_.set("md_css", "lower-case is another variable");
  env_.set("MD-CSS", "a dash is kept in no name");
  auto set = serverSet({});
  ASSERT_FALSE(set->Parse());
  EXPECT_EQ(set->GetString("md-class"), "") << "set but empty counts";
  EXPECT_EQ(set->GetString("md-css"), "/dev/null");
}

// An empty HTTPS counts as set, and the empty text is no boolean, so the environment step fails.
// The -h is there to prove that the flag step never ran: it would have printed the usage.
TEST_F(ArgSetTest, BadEnvironmentValueStopsBeforeTheCommandLine) {
  env_.set("HTTPS", "");
  env_.set("P", "9000");
  auto set = serverSet({"-h"});
  auto err = set->Parse();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "strconv.ParseBool: parsing \"\": invalid syntax");
  EXPECT_EQ(out_.str(), "") << "no usage is printed";
  EXPECT_TRUE(set->parsed());
  EXPECT_EQ(set->GetString("p"), "9000") << "p, declared before https, keeps what it read";
}

// The flag step takes each argument's current value as the flag's default, so the usage shows what
// the environment supplied. An empty P makes the default an empty string, which is not printed at
// all.
TEST_F(ArgSetTest, UsageShowsTheValueBeforeTheCommandLine) {
  env_.set("RO", "true");
  env_.set("MD_CLASS", "x\ty");
  env_.set("P", "");
  auto set = serverSet({"-help"});
  auto err = set->Parse();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "flag: help requested");
  std::string want = kServerUsage;
  // The counts are the lengths of the texts searched for: 15 for (default "phb"), then 30 and 14
  // below. They have to change together with those texts. The tab in the value is printed as a
  // backslash and a t.
  want.replace(want.find("(default \"phb\")"), 15, "(default \"x\\ty\")");
  want.replace(want.find("port to serve (default \"8100\")"), 30, "port to serve");
  want.replace(want.find("read only mode"), 14, "read only mode (default true)");
  EXPECT_EQ(out_.str(), want);
}

TEST_F(ArgSetTest, CommandLineMessagesMatchTheServer) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Flag names are matched in lower case only, so -P is undefined although Get("P") would find the
  // argument. Two leading dashes are accepted and reported as one, while a third is a syntax
  // error.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-P", "9000"}, "flag provided but not defined: -P"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-p"}, "flag needs an argument: -p"},
      {{"-ro=maybe"}, "invalid boolean value \"maybe\" for -ro: parse error"},
  };
  for (const auto& c : cases) {
    // out_ outlives each case's set and would otherwise still hold the previous case's message and
    // usage.
    out_.str("");
    auto set = serverSet(c.words);
    auto err = set->Parse();
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(err->message, c.message);
    EXPECT_EQ(out_.str(), c.message + "\n" + kServerUsage);
  }
  // Asking for help prints the usage without a message line before it, though Parse still returns
  // an error.
  out_.str("");
  ASSERT_TRUE(serverSet({"-h"})->Parse());
  EXPECT_EQ(out_.str(), kServerUsage);
}

// An empty program name shortens the heading to "Usage:". With no words at all there is not even a
// program name to skip, and Parse must still succeed with the defaults.
TEST_F(ArgSetTest, EmptyProgramNameAndNoWordsAtAll) {
  auto set = NewArgSet({}, {"", "-h"});
  set->Append(Type::Bool, "ro", "read only mode", false);
  set->SetOutput(out_);
  ASSERT_TRUE(set->Parse());
  EXPECT_EQ(out_.str(), "Usage:\n  -ro\n    \tread only mode\n");

  auto bare = NewArgSet({}, {});
  bare->Append(Type::String, "p", "port", "1");
  bare->SetOutput(out_);
  ASSERT_FALSE(bare->Parse());
  EXPECT_EQ(bare->GetString("p"), "1");
}

TEST_F(ArgSetTest, CommandLineWords) {
  struct Case {
    std::vector<std::string> words;
    std::string p;
    bool ro;
    bool md;
  };
  // A boolean flag never takes the next word: in "-ro false -p 9" ro becomes true, "false" is the
  // first plain word and ends the flags, and p stays 8100. A lone "-" ends them too, as does "--".
  // A string flag takes the next word even if it looks like a flag, so md-class becomes "-ro" and
  // ro stays false. When a flag is repeated, the last one wins.
  const Case cases[] = {
      {{"-ro", "false", "-p", "9"}, "8100", true, true},
      {{"-ro=false"}, "8100", false, true},
      {{"-p="}, "", false, true},
      {{"--p=9000"}, "9000", false, true},
      {{"-p=9000"}, "9000", false, true},
      {{"extra", "-p", "9000"}, "8100", false, true},
      {{"-", "-x"}, "8100", false, true},
      {{"--", "-x"}, "8100", false, true},
      {{"-p", "1", "-p=2", "-md=false", "-md"}, "2", false, true},
      {{"-md-class", "-ro", "-p", "5"}, "5", false, true},
  };
  for (const auto& c : cases) {
    auto set = serverSet(c.words);
    ASSERT_FALSE(set->Parse()) << c.words[0];
    EXPECT_EQ(set->GetString("p"), c.p) << c.words[0];
    EXPECT_EQ(set->GetBool("ro"), c.ro) << c.words[0];
    EXPECT_EQ(set->GetBool("md"), c.md) << c.words[0];
  }
  EXPECT_EQ(out_.str(), "");
}

// A second Parse reports success even after a failed first one, so only the first result tells
// whether the arguments were valid. P=7 is set between the calls to show that the environment is
// not read again.
TEST_F(ArgSetTest, ParseRunsOnceEvenAfterAFailure) {
  auto set = serverSet({"-x"});
  ASSERT_TRUE(set->Parse());
  out_.str("");
  env_.set("P", "7");
  EXPECT_FALSE(set->Parse());
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(set->GetString("p"), "8100") << "values stored before the failure stay";

  auto ok = serverSet({"-p", "1"});
  ASSERT_FALSE(ok->Parse());
  // A second run would put the flag's "1" back over this value.
  ok->Get("p")->Value = std::string("changed");
  EXPECT_FALSE(ok->Parse());
  EXPECT_EQ(ok->GetString("p"), "changed");
}

// The file's 1.5 has a fraction and cannot become an Int. n is declared before s, so s receives
// neither the file's value nor the one from -s.
TEST_F(ArgSetTest, FirstErrorEndsTheStepAndLaterStepsDoNotRun) {
  auto set = NewArgSet({file("bad.yaml", "n: 1.5\ns: from-file\n")}, {"prog", "-s", "flag"});
  set->Append(Type::Int, "n", "", 0);
  set->Append(Type::String, "s", "", "default");
  set->SetOutput(out_);
  auto err = set->Parse();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "incompatible set of type float64 for arg $N/-n type int");
  EXPECT_EQ(set->GetString("s"), "default");

  // Both defaults are wrong for their types, and only the error of n, the first declared, is
  // returned.
  auto badDefault = NewArgSet({}, {"prog"});
  badDefault->Append(Type::Int, "n", "", "x");
  badDefault->Append(Type::String, "s", "", 5);
  auto derr = badDefault->Parse();
  ASSERT_TRUE(derr);
  EXPECT_EQ(derr->message, "strconv.ParseInt: parsing \"x\": invalid syntax");
}

TEST_F(ArgSetTest, ConfigFileValuesByType) {
  struct Case {
    const char* name;
    const char* contents;
    const char* error;  // nullptr: accepted
  };
  // A string is parsed for a Bool, but a number is never turned into a String or a Bool. Plain yes
  // is a YAML boolean, whereas the quoted "yes" is a string that ParseBool refuses. File keys
  // match in lower case only, so P and MD are ignored despite their unsuitable values. A JSON file
  // holding just null counts as empty, but a null given to a declared key is an error.
  const Case cases[] = {
      {"c.yaml", "p: 8100\n", "incompatible set of type int for arg $P/-p type string"},
      {"c.yaml", "p: \"8100\"\n", nullptr},
      {"c.yaml", "ro: yes\n", nullptr},
      {"c.yaml", "ro: \"yes\"\n", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"c.yaml", "ro: \"True\"\n", nullptr},
      {"c.yaml", "ro: 1\n", "incompatible set of type int for arg $RO/-ro type bool"},
      {"c.yaml", "d: ~\n", "incompatible set of type <nil> for arg $D/-d type string"},
      {"c.yaml", "d: [a]\n", "incompatible set of type []interface {} for arg $D/-d type string"},
      {"c.yaml", "P: 8100\nMD: maybe\n", nullptr},
      {"c.json", R"({"p": 8100})", "incompatible set of type float64 for arg $P/-p type string"},
      {"c.json", R"({"p": "8100"})", nullptr},
      {"c.json", R"({"ro": true})", nullptr},
      {"c.json", R"({"ro": "true"})", nullptr},
      {"c.json", "null", nullptr},
      {"c.json", R"({"md": {"a": 1}})",
       "incompatible set of type map[string]interface {} for arg $MD/-md type bool"},
  };
  for (const auto& c : cases) {
    auto set = serverSet({}, {file(c.name, c.contents)});
    auto err = set->Parse();
    if (c.error) {
      ASSERT_TRUE(err) << c.contents;
      EXPECT_EQ(err->message, c.error);
    } else {
      EXPECT_FALSE(err) << c.contents << ": " << err->message;
    }
  }
}

// The YAML file comes second, so n goes from 3 to 4.0, accepted as an Int because it has no
// fraction, and f from 0.1 to 7. w and t keep the JSON strings, parsed as 90 seconds and as
// midnight UTC on that date.
TEST_F(ArgSetTest, ConfigFileNumbersForOtherTypes) {
  std::string json = file("n.json", R"({"n": 3, "w": "90s", "f": 0.1, "t": "2022-07-09"})");
  std::string yaml = file("n.yaml", "n: 4.0\nf: 7\n");
  auto set = NewArgSet({json, yaml}, {"prog"});
  set->Append(Type::Int, "n", "", 0);
  set->Append(Type::Duration, "w", "", "1s");
  set->Append(Type::Float, "f", "", 0);
  set->Append(Type::Time, "t", "", "01/01/2000");
  ASSERT_FALSE(set->Parse());
  EXPECT_EQ(set->Get("n")->GetInt(), 4);
  EXPECT_EQ(set->Get("w")->Value, Any(Duration{90 * kSecond}));
  EXPECT_EQ(set->Get("f")->Value, Any(7.0f));
  EXPECT_EQ(set->Get("t")->GetTime().unixSeconds, 1657324800);

  // A bare number has no unit, so it is refused for a Duration instead of being taken as seconds.
  auto refused = NewArgSet({file("d.json", R"({"w": 90})")}, {"prog"});
  refused->Append(Type::Duration, "w", "", "1s");
  auto err = refused->Parse();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "incompatible set of type float64 for arg $W/-w type time.Duration");

  // The value is 2^64-1, too large for a signed 64-bit integer. A Float refuses it even though it
  // accepts the smaller whole number 7 above.
  auto unsignedToFloat = NewArgSet({file("u.yaml", "f: 18446744073709551615\n")}, {"prog"});
  unsignedToFloat->Append(Type::Float, "f", "", 0);
  ASSERT_TRUE(unsignedToFloat->Parse());
}

TEST_F(ArgSetTest, ConfigFileReadErrorsComeFirst) {
  struct Case {
    std::string path;
    std::string error;
  };
  std::string yml = file("c.yml", "p: \"1\"\n");
  std::string upper = file("c.JSON", "{}");
  // A missing .yml file gives the open error, not the suffix error, so opening comes before the
  // suffix check. The suffix is case-sensitive, and .yml is not accepted in place of .yaml. A
  // directory can be opened and fails only when read.
  const Case cases[] = {
      {yml, "unknown config file suffix: " + yml},
      {upper, "unknown config file suffix: " + upper},
      {(dir_ / "missing.yml").string(),
       "open " + (dir_ / "missing.yml").string() + ": no such file or directory"},
      {(dir_ / "missing.json").string(),
       "open " + (dir_ / "missing.json").string() + ": no such file or directory"},
      {dir_.string() + "/", "read " + dir_.string() + "/: is a directory"},
  };
  for (const auto& c : cases) {
    auto set = serverSet({}, {c.path});
    auto err = set->Parse();
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err->message, c.error);
  }
  // Valid JSON that is nine bytes over the limit because of the text around the x's, so only its
  // size can be the reason for the error.
  std::string big = file("big.json", "{\"p\": \"" + std::string(kMaxConfigBytes, 'x') + "\"}");
  auto err = serverSet({}, {big})->Parse();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find(big), std::string::npos) << err->message;
}

TEST_F(ArgSetTest, ConfigFileWithoutPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string locked = file("locked.json", "{}");
  ::chmod(locked.c_str(), 0);
  auto err = serverSet({}, {locked})->Parse();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "open " + locked + ": permission denied");
}

// Besides broken syntax, well-formed documents whose top level is a list or a scalar are refused,
// since settings need keys.
TEST_F(ArgSetTest, MalformedConfigFilesAreErrors) {
  for (const auto& [name, contents] :
       std::vector<std::pair<std::string, std::string>>{{"a.json", "{"},
                                                        {"b.json", "[1]"},
                                                        {"c.yaml", "- 1\n"},
                                                        {"d.yaml", "p: [\n"},
                                                        {"e.yaml", "scalar\n"}}) {
    std::string path = file(name, contents);
    auto err = serverSet({}, {path})->Parse();
    ASSERT_TRUE(err) << name;
    // rfind with position 0 tests for a prefix. The text after the path is left unchecked.
    EXPECT_EQ(err->message.rfind(path + ": ", 0), 0u) << err->message;
  }
}

TEST_F(ArgSetTest, TimeArgumentsThroughTheFlagStep) {
  // A POSIX rule for a zone five hours behind UTC, four in summer. A result left in local time
  // would differ from the UTC midnight expected below.
  env_.set("TZ", "EST5EDT,M3.2.0,M11.1.0");
  env_.set("T", "14:05");
  auto set = NewArgSet({}, {"prog"});
  set->Append(Type::Time, "t", "when", "2022-07-09");
  set->SetOutput(out_);
  ASSERT_FALSE(set->Parse());
  // The flag's default is the date of the environment's value, read back as midnight UTC.
  Time t = set->Get("t")->GetTime();
  Civil today = civil(now());
  EXPECT_EQ(t.zone.kind, Zone::Kind::Utc);
  EXPECT_EQ(t.unixSeconds,
            dateIn(today.year, today.month, today.day, 0, 0, 0, 0, Zone{}).unixSeconds);
  // After the flag step Default no longer holds the declared text but a reference to the flag's
  // own storage.
  EXPECT_TRUE(set->Get("t")->Default.holds<FlagRef>());

  auto given = NewArgSet({}, {"prog", "-t", "2022-07-09 14:05:30 +0000 UTC"});
  given->Append(Type::Time, "t", "when", "01/01/2000");
  ASSERT_FALSE(given->Parse());
  // 50730 seconds after that day's midnight, 1657324800, which is 14:05:30.
  EXPECT_EQ(given->Get("t")->GetTime().unixSeconds, 1657375530);

  auto date = NewArgSet({}, {"prog", "-t", "2022-07-09"});
  date->Append(Type::Time, "t", "when", "01/01/2000");
  ASSERT_FALSE(date->Parse());
  EXPECT_EQ(date->Get("t")->GetTime(), (Time{1657324800, 0, Zone{}}));

  auto bad = NewArgSet({}, {"prog", "-t", "soon"});
  bad->Append(Type::Time, "t", "when", "01/01/2000");
  auto err = bad->Parse();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "parsing time \"soon\" as \"15:04\": cannot parse \"soon\" as \"15\"");
  EXPECT_EQ(bad->Get("t")->Value, Any("soon")) << "the flag's raw text stays";
}

// Base prefixes are understood, so 0b11 is 3. g has no flag on the command line, and its default
// text "2" still ends up as a float.
TEST_F(ArgSetTest, OtherKindsThroughTheFlagStep) {
  auto set = NewArgSet({}, {"prog", "-n", "0b11", "-w", "2m", "-f", "0.1"});
  set->Append(Type::Int, "n", "count", "5");
  set->Append(Type::Duration, "w", "wait `delay`", "1h");
  set->Append(Type::Float, "f", "ratio", 0.5);
  set->Append(Type::Float, "g", "gain", "2");
  set->SetOutput(out_);
  ASSERT_FALSE(set->Parse());
  EXPECT_EQ(set->Get("n")->GetInt(), 3);
  EXPECT_EQ(set->Get("w")->Value, Any(Duration{2 * kMinute}));
  EXPECT_EQ(set->Get("f")->Value, Any(0.1f));
  EXPECT_EQ(set->Get("g")->Value, Any(2.0f));
  const FlagRef* ref = set->Get("f")->Default.get<FlagRef>();
  ASSERT_TRUE(ref && ref->target);
  // The flag itself keeps the double 0.1, while the argument's Value is narrowed to the float
  // 0.1f.
  EXPECT_EQ(std::get<double>(*ref->target), 0.1);

  auto help = NewArgSet({}, {"prog", "-h"});
  help->Append(Type::Int, "n", "count", "5");
  help->Append(Type::Duration, "w", "wait `delay`", "1h30m");
  help->Append(Type::Float, "f", "ratio", 0.1);
  help->Append(Type::Time, "t", "when", "2022-07-09");
  help->SetOutput(out_);
  ASSERT_TRUE(help->Parse());
  // The default 0.1 was stored as a float before the flag widened it to a double, hence the extra
  // digits. The backquoted word in w's description replaces the type name and loses its quotes. A
  // Time is offered as a string flag showing just the date.
  EXPECT_EQ(out_.str(),
            "Usage of prog:\n"
            "  -f float\n    \tratio (default 0.10000000149011612)\n"
            "  -n int\n    \tcount (default 5)\n"
            "  -t string\n    \twhen (default \"2022-07-09\")\n"
            "  -w delay\n    \twait delay (default 1h30m0s)\n");
}

// Flag names are the keys in lower case, so p and P collide in the flag step. By then both
// defaults are stored, and Get("P") returns the first argument with its "a".
TEST_F(ArgSetTest, DuplicateKeysAndBadTypes) {
  auto dup = NewArgSet({}, {"prog"});
  dup->Append(Type::String, "p", "", "a");
  dup->Append(Type::String, "P", "", "b");
  auto err = dup->Parse();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "flag redefined: p");
  EXPECT_EQ(dup->Get("P")->GetString(), "a") << "Get finds the first in declaration order";

  auto typed = NewArgSet({}, {"prog"});
  typed->Append(static_cast<Type>(7), "x", "", "a");
  auto terr = typed->Parse();
  ASSERT_TRUE(terr);
  EXPECT_EQ(terr->message, "incompatible set of type string for arg $X/-x type <nil>");
  // Without the defaults step the flag step names the unknown type itself.
  auto direct = NewArgSet({}, {"prog"});
  direct->Append(static_cast<Type>(7), "x", "", "a");
  auto derr = direct->setValueFromFlags();
  ASSERT_TRUE(derr);
  EXPECT_EQ(derr->message, "unknown type, cannot set from flag");
}

// Arguments come out in declaration order, unlike the sorted usage, one per line with a newline
// after the last.
TEST_F(ArgSetTest, StringListsEveryValue) {
  auto set = serverSet({"-ro"});
  ASSERT_FALSE(set->Parse());
  EXPECT_EQ(
      set->String(),
      "-p=8100\n-md=true\n-ro=true\n-https=false\n-md-css=/dev/null\n-md-class=phb\n-d=./public\n");
}

}  // namespace
}  // namespace args
