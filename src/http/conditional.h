#pragma once
// Conditional requests: If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and
// If-Range against a modification time and the response's own ETag header, if any.
#include <cstdint>
#include <string>

#include "http/request.h"
#include "http/response_writer.h"

namespace http {

// The outcome of one condition: absent (or not applicable), holds, or fails.
enum class Cond { None, True, False };

// Last-Modified from mtime (whole seconds); none for the epoch itself, which marks an
// unknown time.
void setLastModified(ResponseWriter& w, int64_t mtime);

// If-Modified-Since, for GET and HEAD only: False when the client's copy is current.
Cond checkIfModifiedSince(const Request& r, int64_t mtime);

// 304 without the headers that describe a body.
void writeNotModified(ResponseWriter& w);

struct Preconditions {
  bool done = false;  // the answer (412 or 304) has been written
  std::string range;  // the Range header still to honour, "" when none
};

// The checks in the order of RFC 7232 section 6: If-Match (else If-Unmodified-Since) failing
// gives 412; If-None-Match matching gives 304 for GET and HEAD, 412 otherwise; without
// If-None-Match, If-Modified-Since gives 304. Then Range is dropped when If-Range fails.
Preconditions checkPreconditions(ResponseWriter& w, const Request& r, int64_t mtime);

}  // namespace http
