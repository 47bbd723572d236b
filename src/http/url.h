#pragma once
// Parsing of request targets into http::Url (the methods of Url live in url.cc too).
#include <string_view>

#include "http/request.h"
#include "text/error.h"

namespace http {

// Parses a request target: origin form ("/path?query"), absolute form
// ("scheme://[user[:password]@]host/path?query"), the authority form of CONNECT
// ("host:port") and "*". The path is percent-decoded; a bad escape, a control byte or a
// malformed authority is an error. A "#" has no special meaning in a request target.
folio::Result<Url> parseRequestTarget(std::string_view target, std::string_view method);

}  // namespace http
