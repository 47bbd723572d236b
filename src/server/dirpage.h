#pragma once
// The parts of a directory page: the page head and the upload form (written by endpoints),
// and the stage that adds the parent button and a delete button in front of every entry.
#include <string>
#include <string_view>

#include "http/response_writer.h"
#include "server/paths.h"

namespace server {

// The page head; the only head element of the page.
void writeMeta(http::ResponseWriter& w);

// The upload form, posting the field "file" to "./__upload__" relative to the page.
void writeForm(http::ResponseWriter& w);

// For a directory page under root (getsDirectoryPage): the parent button, then the listing that next produces,
// recorded and rewritten so that, unless ro, every entry line begins with a delete button.
// Everything the inner handlers say through status or headers is dropped. Other requests go
// to next untouched.
http::Handler withDel(RootDir root, bool ro, http::Handler next);

// One recorded listing with delete buttons put in front of its entry lines (all of its
// pieces followed by a line feed); in read-only mode only the line feeds are added.
std::string addDeleteButtons(std::string_view listing, bool ro);

}  // namespace server
