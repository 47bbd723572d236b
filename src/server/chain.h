#pragma once
// The one request handler of the whole server.
#include <string>

#include "http/response_writer.h"

namespace server {

// Builds the chain once; a request passes, outermost first: httpsOnly, gzip, endpoints,
// withDel, withMD and the static file handler over d. Any stage may answer by itself.
http::Handler handler(bool https, bool ro, const std::string& d, bool md, const std::string& mdCss,
                      const std::string& mdClass);

}  // namespace server
