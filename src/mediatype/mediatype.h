#pragma once
// Fixed response headers for a closed list of media, document, archive and web extensions.
#include "http/request.h"
#include "http/response_writer.h"

namespace mediatype {

// Sets Content-Type (and for .epub, .mobi and .pdf Content-Disposition) from the extension of
// the request path, before the inner stages run; the static file handler keeps a type that is
// already set, so these values are what the client gets. Unknown extensions set nothing.
void SetContentTypeIfMedia(http::ResponseWriter& w, const http::Request& r);

// The extension of a request path: from the last "." after the last "/" to the end, Unicode
// lower-cased; "" when there is none.
std::string extensionOf(std::string_view path);

}  // namespace mediatype
