#pragma once
// The directory listing of the static file handler.
#include <string>
#include <string_view>

#include "sys/fd.h"
#include "text/error.h"

namespace http {

// Appends one entry line, `<a href="REF">NAME</a>` and a line feed: REF is name percent-escaped
// as a URL path ("./" in front when its first segment holds a ":", "*" kept as it is) with
// every "&" written as "&amp;", NAME is name HTML-escaped. name carries a final "/" for a
// directory.
void appendEntryLine(std::string& out, std::string_view name);

// The listing body of an open directory, read in one pass: "<pre>\n", one entry line per
// entry ("." and ".." left out) in bytewise order of the names, a "/" after the names of
// directories (a symbolic link is no directory, whatever it points to), "</pre>\n". The error
// names path ("readdirent public/x: input/output error").
folio::Result<std::string> readListing(sys::Fd dir, const std::string& path);

}  // namespace http
