#pragma once
// The readers of configuration files: the top-level map from keys to values.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args/any.h"
#include "text/error.h"

namespace args {

using Entries = std::vector<std::pair<std::string, Any>>;

// Limits that keep a hostile file from exhausting memory or the stack.
inline constexpr std::size_t kMaxConfigBytes = 1u << 20;
inline constexpr int kMaxNesting = 256;
inline constexpr std::size_t kMaxNodes = 1u << 20;

// A JSON object (every number a float64); null gives no entries.
folio::Result<Entries> readJson(std::string_view contents, const std::string& path);
// A YAML mapping with its plain scalars resolved; an empty document gives no entries.
folio::Result<Entries> readYaml(std::string_view contents, const std::string& path);
// The value of a plain YAML scalar: boolean, nothing, integer, unsigned, float or text.
Any resolvePlainScalar(std::string_view s);

}  // namespace args
