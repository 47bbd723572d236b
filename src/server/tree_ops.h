#pragma once
// The two operations that change the tree: storing an uploaded file and deleting an entry.
#include <string>
#include <string_view>

#include "http/multipart.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "text/error.h"

namespace server {

// Stores the form's "file" part into the directory of the request path under root. The part is written
// into an unnamed file in the target's directory that gets its name only once it is complete,
// and never over an existing name ("already exists"). On success it has answered with a 303
// redirect to the directory's page; on failure it has written nothing and nothing is left.
folio::Status upload(const std::string& root, http::ResponseWriter& w, http::Request& r);

// Removes the entry named by the request path less its last element (a directory with all
// its contents; a link itself), then answers with a 303 redirect to the page of the directory
// that held it. The root directory itself is never removed.
folio::Status del(const std::string& root, http::ResponseWriter& w, http::Request& r);

// Gives the content of part the name target, atomically and never over an existing name: a
// part that waits complete in an unnamed file on target's file system is linked, any other
// goes through an unnamed file in target's directory. Nothing stays behind on failure.
folio::Status storeFile(const http::FileHeader& part, const std::string& target);

// Everything up to and including the last "/" of path, cleaned ("/a/b/__upload__" -> "/a/b").
std::string directoryOf(std::string_view path);

// Removes path and, when it is a directory, everything below it, descending through open
// directory handles (never through links); the first error is returned, the rest goes on.
folio::Status removeAll(const std::string& path);

}  // namespace server
