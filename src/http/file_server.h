#pragma once
// The static file handler over a directory tree.
#include <string>

#include "http/response_writer.h"

namespace http {

// A handler that serves the tree below root ("" stands for "."), following symbolic links:
// files with Last-Modified, conditional requests and byte ranges; directories with their
// "index.html" or a listing; the canonical-path redirects for directories and files; 404,
// 403 and 500 as error replies. A request path holding a NUL byte names no file at all.
Handler fileServer(std::string root);

}  // namespace http
