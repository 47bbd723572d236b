#pragma once
// One declared setting: its names, help text, declared default, current value and Type.
#include <cstdint>
#include <memory>
#include <string>

#include "args/any.h"
#include "args/time.h"
#include "args/type.h"
#include "text/error.h"

namespace args {

struct Arg {
  std::string Env;   // the key in upper case; with "-" as "_" the environment variable
  std::string Flag;  // the key in lower case; the flag name and the configuration-file key
  std::string Help;
  Any Default;
  Any Value;
  Type ArgType = Type::Int;

  // Converts v to the canonical kind of ArgType and stores it; on failure nothing changes.
  folio::Status Set(const Any& v);

  Any Get() const { return Value; }
  // Value when the argument is a String holding text, else "".
  std::string GetString() const;
  // Value when the argument is a Bool holding a boolean, else false.
  bool GetBool() const;
  // Value when the argument is an Int holding an integer, else 0.
  std::int64_t GetInt() const;
  // Value when the argument is a Time holding a time, else Time{} (1970-01-01 00:00:00 UTC).
  Time GetTime() const;
  // Value in its plain text form.
  std::string String() const;
};

// Env and Flag come from key by Unicode case mapping; nothing is checked until the first Set.
std::shared_ptr<Arg> NewArg(Type argType, std::string key, std::string help, Any def);

}  // namespace args
