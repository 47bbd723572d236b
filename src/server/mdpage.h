#pragma once
// Markdown files shown as HTML pages.
#include <string>

#include "http/response_writer.h"
#include "server/paths.h"

namespace server {

// When enabled, a request whose real path under root ends in ".md" (exactly, letter case included) and
// that is no directory page is answered with mdCss, a line feed, a div of class mdClass that
// holds the rendered document (its "<nav>" tags given the class "toc"), and "</div>", as
// "text/html; charset=utf-8". A file that cannot be read gets the error reply with status
// 500. Everything else goes to next.
http::Handler withMD(RootDir root, bool enabled, std::string mdCss, std::string mdClass,
                     http::Handler next);

}  // namespace server
