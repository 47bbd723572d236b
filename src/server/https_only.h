#pragma once
// The outermost stage: with https-only mode on, every request that did not come by https
// is sent there.
#include <string>

#include "http/request.h"
#include "http/response_writer.h"

namespace server {

// Passes every request on when https is false, and those whose URL scheme is exactly
// "https" always; any other request is logged ("redirecting: " and its URL, password
// hidden) and answered with a 303 to httpsTarget(r). The next stage never sees it.
http::Handler httpsOnly(bool https, http::Handler next);

// The https address of a request: "https://", the host without its port (that of an
// absolute-form target, else the Host header when it is a plausible host, else the local
// address the request came in on), the escaped path, and "?" with the query when there is
// one. User information is never carried over.
std::string httpsTarget(const http::Request& r);

}  // namespace server
