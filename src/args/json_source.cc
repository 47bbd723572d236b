/*
 * Turns JSON text into a list of key and value entries, one per top-level key. readJson measures
 * the nesting first, then lets the library build its tree, and fromJson copies that tree into Any
 * values. Since fromJson recurses once per level, the nesting limit also bounds its stack use.
 */
#include <nlohmann/json.hpp>

#include "args/sources.h"

namespace args {
namespace {

// The deepest nesting of arrays and objects, outside strings; the parser is not asked to
// build a tree deeper than the limit.
int nestingDepth(std::string_view s) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      // Skips the escaped character, so \" doesn't close the string. Brackets inside strings don't
      // count: {"a":["[["]} has depth 2.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

Any fromJson(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Any{};
    case nlohmann::json::value_t::boolean:
      return j.get<bool>();
    // Every number becomes a double, so 3 and 3.0 give the same value; integers beyond 2^53 are
    // rounded.
    case nlohmann::json::value_t::number_integer:
      return static_cast<double>(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<double>(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return j.get<double>();
    case nlohmann::json::value_t::string:
      return j.get<std::string>();
    case nlohmann::json::value_t::array: {
      std::vector<Any> items;
      for (const auto& e : j) items.push_back(fromJson(e));
      return makeList(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      Entries entries;
      // The library's default object is a sorted map, so entries come out in key order, not file
      // order.
      for (const auto& [k, v] : j.items()) entries.emplace_back(k, fromJson(v));
      return makeMap(std::move(entries));
    }
    default:
      return Any{};
  }
}

}  // namespace

folio::Result<Entries> readJson(std::string_view contents, const std::string& path) {
  if (nestingDepth(contents) > kMaxNesting)
    return folio::Error{path + ": nesting deeper than " + std::to_string(kMaxNesting) + " levels"};
  try {
    nlohmann::json j = nlohmann::json::parse(contents.begin(), contents.end());
    // A file holding just null counts as having no settings, while an empty one is a parse error.
    if (j.is_null()) return Entries{};
    if (!j.is_object())
      return folio::Error{path + ": top level is a JSON " + std::string(j.type_name()) +
                          ", not an object"};
    Entries entries;
    for (const auto& [k, v] : j.items()) entries.emplace_back(k, fromJson(v));
    return entries;
  } catch (const std::exception& e) {
    return folio::Error{path + ": " + e.what()};
  }
}

}  // namespace args
