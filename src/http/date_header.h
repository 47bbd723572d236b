#pragma once
// The value of the Date header, formatted at most once a second per thread.
#include <string_view>

namespace http {

// The current time in the HTTP date format ("Mon, 02 Jan 2006 15:04:05 GMT"). The view
// stays valid until the next call on the same thread.
std::string_view httpDateNow();

}  // namespace http
