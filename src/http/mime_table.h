#pragma once
// The static file handler's built-in table of content types by file extension.
#include <string>
#include <string_view>

namespace http {

// The content type for a file extension (with its dot, as ".html"), matched exactly and then
// in ASCII lower case; "" when the extension is not in the table. The table is compiled in, so
// that the answer is the same on every machine whatever its MIME database says.
std::string typeByExtension(std::string_view ext);

}  // namespace http
