#include "server/chain.h"

#include <utility>

#include "gziphttp/gzip_response_writer.h"
#include "http/file_server.h"
#include "server/endpoints.h"
#include "server/https_only.h"

namespace server {

http::Handler handler(bool https, bool ro, const std::string& d, bool md, const std::string& mdCss,
                      const std::string& mdClass) {
  (void)md;
  (void)mdCss;
  (void)mdClass;
  http::Handler h = http::fileServer(d);
  h = endpoints(ro, std::move(h));
  h = gziphttp::gzip(std::move(h));
  h = httpsOnly(https, std::move(h));
  return h;
}

}  // namespace server
