/*
 * Names, prints and compares dynamically typed values by visiting the variant that holds them.
 * Lists and maps recurse into their elements, while a flag reference is followed to its storage
 * for the name and text but compared by address. Null shared pointers are accepted throughout and
 * have their own results. The two builders at the end wrap nested values in shared constant
 * storage.
 */
#include "args/any.h"

#include "args/numbers.h"

namespace args {
namespace {

// Merges several lambdas into one visitor, so std::visit picks the lambda by the alternative's
// type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string storageTypeName(const FlagStorage& s) {
  // Indexed by the variant's position, so the order must follow FlagStorage: a Duration is
  // alternative 3 and gives "*time.Duration".
  static constexpr const char* kNames[] = {"*int", "*string", "*bool", "*time.Duration",
                                           "*float64"};
  return kNames[s.index()];
}

std::string storageText(const FlagStorage& s) {
  return std::visit(Overloaded{
                        [](std::int64_t i) { return std::to_string(i); },
                        [](const std::string& t) { return t; },
                        [](bool b) { return std::string(b ? "true" : "false"); },
                        [](Duration d) { return durationString(d); },
                        [](double d) { return formatFloat(d, 64); },
                    },
                    s);
}

}  // namespace

std::string Any::typeName() const {
  return std::visit(Overloaded{
                        [](std::monostate) -> std::string { return "<nil>"; },
                        [](std::int64_t) -> std::string { return "int"; },
                        [](std::uint64_t) -> std::string { return "uint64"; },
                        [](double) -> std::string { return "float64"; },
                        [](float) -> std::string { return "float32"; },
                        [](const std::string&) -> std::string { return "string"; },
                        [](bool) -> std::string { return "bool"; },
                        [](Duration) -> std::string { return "time.Duration"; },
                        [](const Time&) -> std::string { return "time.Time"; },
                        [](const List&) -> std::string { return "[]interface {}"; },
                        [](const Map&) -> std::string { return "map[string]interface {}"; },
                        [](const FlagRef& r) -> std::string {
                          // A reference is named as a pointer to the stored type, such as "*int";
                          // without a target it reads like an empty value.
                          return r.target ? storageTypeName(*r.target) : "<nil>";
                        },
                    },
                    v_);
}

std::string Any::text() const {
  return std::visit(Overloaded{
                        [](std::monostate) -> std::string { return "<nil>"; },
                        [](std::int64_t i) { return std::to_string(i); },
                        [](std::uint64_t u) { return std::to_string(u); },
                        [](double d) { return formatFloat(d, 64); },
                        [](float f) { return formatFloat(f, 32); },
                        [](const std::string& s) { return s; },
                        [](bool b) -> std::string { return b ? "true" : "false"; },
                        [](Duration d) { return durationString(d); },
                        [](const Time& t) { return timeString(t); },
                        [](const List& l) {
                          // Items are joined by single spaces, so 1 and "a" give "[1 a]"; a null
                          // pointer prints "[]", just like an empty list.
                          std::string out = "[";
                          if (l.items)
                            for (std::size_t i = 0; i < l.items->size(); ++i)
                              out += (i ? " " : "") + (*l.items)[i].text();
                          return out + "]";
                        },
                        [](const Map& m) {
                          // Entries print in stored order without sorting, for example "map[b:2
                          // a:1]".
                          std::string out = "map[";
                          if (m.entries)
                            for (std::size_t i = 0; i < m.entries->size(); ++i)
                              out += (i ? " " : "") + (*m.entries)[i].first + ":" +
                                     (*m.entries)[i].second.text();
                          return out + "]";
                        },
                        [](const FlagRef& r) -> std::string {
                          // Reads the storage at call time, so the text follows a later change of
                          // the flag.
                          return r.target ? storageText(*r.target) : "<nil>";
                        },
                    },
                    v_);
}

bool operator==(const Any& a, const Any& b) {
  // Different kinds are never equal, so a signed 1 differs from an unsigned 1 and from 1.0; this
  // test also keeps the get_if below from returning null.
  if (a.v_.index() != b.v_.index()) return false;
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = *std::get_if<T>(&b.v_);
        if constexpr (std::is_same_v<T, List>) {
          // A null list equals only another null list, not an empty one.
          if (!x.items || !y.items) return x.items == y.items;
          return *x.items == *y.items;
        } else if constexpr (std::is_same_v<T, Map>) {
          if (!x.entries || !y.entries) return x.entries == y.entries;
          // Pairs compare by position, so the same entries in another order are unequal.
          return *x.entries == *y.entries;
        } else if constexpr (std::is_same_v<T, FlagRef>) {
          return x.target == y.target;
        } else {
          return x == y;
        }
      },
      a.v_);
}

// The vector moves behind a shared pointer to const, so copies of the value share one unchanging
// list.
Any makeList(std::vector<Any> items) {
  return List{std::make_shared<const std::vector<Any>>(std::move(items))};
}

Any makeMap(std::vector<std::pair<std::string, Any>> entries) {
  return Map{std::make_shared<const std::vector<std::pair<std::string, Any>>>(std::move(entries))};
}

}  // namespace args
