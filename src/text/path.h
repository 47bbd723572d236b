#pragma once
// Lexical handling of "/"-separated paths: cleaning, the last element, its extension.
#include <string>
#include <string_view>

namespace text {

// The shortest lexically equal path: repeated "/" become one, "." elements go, each ".." goes
// with the element before it, ".." at the root of a rooted path goes; "" becomes ".".
// A trailing "/" is dropped unless the result is "/".
std::string cleanPath(std::string_view path);
// The same, keeping path's own storage when it is clean already (as most are).
std::string cleanPath(std::string&& path);
inline std::string cleanPath(const char* path) { return cleanPath(std::string_view(path)); }

// The last element of a path: "." for "", "/" for all slashes, else the text after the last
// "/" once the trailing ones are gone.
std::string_view baseName(std::string_view path);

// The extension of the last element, from its last "." on, the dot included; "" when that
// element has none ("a.d/b" has none).
std::string_view extension(std::string_view path);

}  // namespace text
