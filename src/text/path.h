#pragma once
// Lexical cleaning of "/"-separated paths.
#include <string>
#include <string_view>

namespace text {

// The shortest lexically equal path: repeated "/" become one, "." elements go, each ".." goes
// with the element before it, ".." at the root of a rooted path goes; "" becomes ".".
// A trailing "/" is dropped unless the result is "/".
std::string cleanPath(std::string_view path);

}  // namespace text
