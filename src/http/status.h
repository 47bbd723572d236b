#pragma once
// Reason phrases of HTTP status codes, and the status that names a failure.
#include <string_view>
#include <system_error>

namespace http {

// The standard reason phrase of status ("Not Found"), or "" for a code without one.
std::string_view statusText(int status);

// The status of a reply to a request that failed with code: a name that is taken or a
// directory in the way 409, a missing entry 404, a refusal 403, a request that cannot be
// carried out as sent 400, one too large 413, a full disk 507, anything else 500.
int statusForError(const std::error_code& code);

}  // namespace http
