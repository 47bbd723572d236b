#pragma once
// Reason phrases of HTTP status codes.
#include <string_view>

namespace http {

// The standard reason phrase of status ("Not Found"), or "" for a code without one.
std::string_view statusText(int status);

}  // namespace http
