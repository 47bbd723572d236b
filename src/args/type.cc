/*
 * Gives the printable name of a setting kind by a switch without a default, so unlisted numbers
 * reach the final return.
 */
#include "args/type.h"

namespace args {

std::string_view String(Type t) {
  switch (t) {
    case Type::Int:
      return "int";
    case Type::String:
      return "string";
    case Type::Bool:
      return "bool";
    case Type::Duration:
      return "time.Duration";
    case Type::Time:
      return "time.Time";
    case Type::Float:
      return "float32";
  }
  return "<nil>";
}

}  // namespace args
