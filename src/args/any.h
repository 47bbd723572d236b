#pragma once
// The dynamically typed value that defaults, configuration files, the environment and the
// command line hand to Arg::Set.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "args/duration.h"
#include "args/time.h"

namespace args {

class Any;

// Nested structures from configuration files; shared so that copies stay cheap.
struct List {
  std::shared_ptr<const std::vector<Any>> items;
};
struct Map {
  std::shared_ptr<const std::vector<std::pair<std::string, Any>>> entries;
};

// What the flag parser stores for one flag.
using FlagStorage = std::variant<std::int64_t, std::string, bool, Duration, double>;

// A reference to the flag parser's storage for one flag, which an argument's Default holds
// once the command line has been declared.
struct FlagRef {
  std::shared_ptr<const FlagStorage> target;
};

// The order of the alternatives is the order of Kind.
enum class Kind {
  Nothing,
  Int,
  Uint,
  Float64,
  Float32,
  String,
  Bool,
  Duration,
  Time,
  List,
  Map,
  FlagRef
};

class Any {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, std::uint64_t, double, float,
                               std::string, bool, Duration, Time, List, Map, FlagRef>;

  Any() = default;
  Any(std::nullptr_t) {}
  Any(std::string s) : v_(std::move(s)) {}
  Any(std::string_view s) : v_(std::string(s)) {}
  Any(const char* s) : v_(std::string(s)) {}  // text, never a boolean
  Any(bool b) : v_(b) {}
  template <std::signed_integral I>
  Any(I i) : v_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) Any(U u) : v_(static_cast<std::uint64_t>(u)) {}
  Any(double d) : v_(d) {}
  Any(float f) : v_(f) {}
  Any(Duration d) : v_(d) {}
  Any(Time t) : v_(std::move(t)) {}
  Any(List l) : v_(std::move(l)) {}
  Any(Map m) : v_(std::move(m)) {}
  Any(FlagRef r) : v_(std::move(r)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  const Storage& storage() const { return v_; }

  // The name of the value's kind as the mismatch error shows it (the %T form).
  std::string typeName() const;
  // The value in its plain text form (the %v form).
  std::string text() const;

  friend bool operator==(const Any& a, const Any& b);

 private:
  Storage v_;
};

// Helpers for building nested values.
Any makeList(std::vector<Any> items);
Any makeMap(std::vector<std::pair<std::string, Any>> entries);

}  // namespace args
