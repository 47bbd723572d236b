#pragma once
// The one request handler of the whole server.
#include <string>

#include "http/response_writer.h"

namespace server {

// Builds the chain once, outermost first: httpsOnly, gzip, endpoints, then the static file
// handler over d. The stages still to come (withDel, withMD) take their places in that order.
http::Handler handler(bool https, bool ro, const std::string& d, bool md, const std::string& mdCss,
                      const std::string& mdClass);

}  // namespace server
