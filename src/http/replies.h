#pragma once
// The two canned answers of the platform: the error reply and the redirect reply.
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace http {

// Answers with status and the text plus a line feed as a plain-text body: Content-Type
// "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff", and no Content-Length that
// an earlier stage set for other content.
void error(ResponseWriter& w, std::string_view text, int status);

// Answers with a redirect to target. A target without scheme and host is first made absolute
// against the request path and cleaned, keeping a final "/"; Location carries it with bytes of
// 0x80 and above as lower-case "%xx". GET and HEAD get Content-Type "text/html; charset=utf-8"
// unless one is set already; GET then also gets a short HTML link as body.
void redirect(ResponseWriter& w, const Request& r, std::string_view target, int status);

}  // namespace http
