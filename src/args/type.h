#pragma once
// The kinds of value a declared setting can hold.
#include <cstdint>
#include <string_view>

namespace args {

// Stored as a signed word so that numbers outside the enumerators survive a round trip and
// are reported by Set instead of being undefined.
enum class Type : std::intptr_t {
  Int = 0,
  String = 1,
  Bool = 2,
  Duration = 3,
  Time = 4,
  Float = 5
};

// The name of the kind a Type stands for; "<nil>" for a number outside the enumerators.
std::string_view String(Type t);

}  // namespace args
