/*
 * Turns YAML text into the list of top-level keys and values. readYaml lets yaml-cpp build the
 * node tree, insists on a mapping at the top and hands it to one Converter, whose mapping and
 * convert call each other down the tree while a shared count and the depth bound the work. Plain
 * scalars go through resolvePlainScalar, which tries fixed words, then integers, then decimals,
 * and otherwise keeps the text. The first error stops the walk, and readYaml puts the path in
 * front.
 */
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <unordered_map>

#include "args/numbers.h"
#include "args/sources.h"

namespace args {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Optional sign, then digits with an optional fraction or "." and digits, then an optional
// exponent.
bool isDecimalFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// Serves one document, since nodes adds up over the whole walk and is not reset.
struct Converter {
  std::size_t nodes = 0;

  folio::Result<Any> convert(const YAML::Node& n, int depth) {
    // Aliases share nodes, so a small file can stand for a huge tree: count what is built.
    if (++nodes > kMaxNodes)
      return folio::Error{"more than " + std::to_string(kMaxNodes) + " values"};
    if (depth > kMaxNesting)
      return folio::Error{"nesting deeper than " + std::to_string(kMaxNesting) + " levels"};
    switch (n.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        return Any{};
      case YAML::NodeType::Scalar:
        return scalar(n);
      case YAML::NodeType::Sequence: {
        std::vector<Any> items;
        for (const auto& e : n) {
          auto v = convert(e, depth + 1);
          if (!v) return v;
          items.push_back(std::move(*v));
        }
        return makeList(std::move(items));
      }
      case YAML::NodeType::Map: {
        // Passes its own depth because mapping adds the 1 for its values.
        auto entries = mapping(n, depth);
        if (!entries) return entries.error();
        return makeMap(std::move(*entries));
      }
    }
    return Any{};
  }

  // Quoted and block scalars, and those tagged !!str, stay text; plain ones are resolved.
  static Any scalar(const YAML::Node& n) {
    const std::string& tag = n.Tag();
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return n.Scalar();
    return resolvePlainScalar(n.Scalar());
  }

  folio::Result<Entries> mapping(const YAML::Node& n, int depth) {
    Entries entries;
    std::unordered_map<std::string, std::size_t> index;  // a repeated key keeps its last value
    for (const auto& kv : n) {
      // Skipped before its value is converted, so that value neither counts towards kMaxNodes nor
      // can fail the file.
      if (!kv.first.IsScalar()) continue;  // only text keys can name a setting
      auto v = convert(kv.second, depth + 1);
      if (!v) return v.error();
      // emplace leaves an existing key's slot number alone, so keys a, b, a give two entries in
      // the order a, b, with a holding the third value.
      auto [at, fresh] = index.emplace(kv.first.Scalar(), entries.size());
      if (fresh)
        entries.emplace_back(kv.first.Scalar(), std::move(*v));
      else
        entries[at->second].second = std::move(*v);
    }
    return entries;
  }
};

}  // namespace

Any resolvePlainScalar(std::string_view s) {
  static constexpr std::string_view kTrue[] = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                               "True", "TRUE", "on",  "On",  "ON"};
  static constexpr std::string_view kFalse[] = {"n",     "N",     "no",  "No",  "NO", "false",
                                                "False", "FALSE", "off", "Off", "OFF"};
  static constexpr std::string_view kNull[] = {"", "~", "null", "Null", "NULL"};
  for (auto w : kTrue)
    if (s == w) return true;
  for (auto w : kFalse)
    if (s == w) return false;
  for (auto w : kNull)
    if (s == w) return Any{};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF")
    return kInf;
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -kInf;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();

  // 1_000 is read as 1000, but text that turns out not to be a number is returned from s with its
  // underscores.
  std::string plain;
  for (char c : s)
    if (c != '_') plain += c;
  if (!plain.empty() &&
      (isDigit(plain[0]) || plain[0] == '+' || plain[0] == '-' || plain[0] == '.')) {
    // Signed comes first, so 9223372036854775808 falls to the unsigned result, and past
    // 18446744073709551615 the digits go on to become a float. With base 0, 010 is 8, while 08 is
    // no octal number and ends as the float 8.
    IntResult i = parseInt(plain, 0);
    if (i.err == NumError::None) return i.value;
    UintResult u = parseUint(plain, 0);
    if (u.err == NumError::None) return u.value;
    // parseFloat also takes hexadecimal floats and words such as inf; this test keeps +inf as
    // text. A decimal out of range, such as 1e999, stays text too.
    if (isDecimalFloat(plain)) {
      FloatResult f = parseFloat(plain, 64);
      if (f.err == NumError::None) return f.value;
    }
  }
  return std::string(s);
}

folio::Result<Entries> readYaml(std::string_view contents, const std::string& path) {
  // yaml-cpp throws on malformed input; the catch turns that into an error result.
  try {
    YAML::Node root = YAML::Load(std::string(contents));
    if (root.IsNull() || !root.IsDefined()) return Entries{};
    if (!root.IsMap()) return folio::Error{path + ": top level is not a YAML mapping"};
    Converter c;
    auto entries = c.mapping(root, 0);
    if (!entries) return folio::Error{path + ": " + entries.error().message};
    return entries;
  } catch (const std::exception& e) {
    return folio::Error{path + ": " + e.what()};
  }
}

}  // namespace args
