#include "server/chain.h"

#include "gziphttp/gzip_response_writer.h"
#include "http/file_server.h"
#include "server/dirpage.h"
#include "server/endpoints.h"
#include "server/https_only.h"
#include "server/mdpage.h"

namespace server {

// Inside out: the static file handler, then each stage wrapping the one before.
http::Handler handler(bool https, bool ro, const std::string& d, bool md, const std::string& mdCss,
                      const std::string& mdClass) {
  http::Handler h = http::fileServer(d);
  h = withMD(md, mdCss, mdClass, std::move(h));
  h = withDel(ro, std::move(h));
  h = endpoints(ro, std::move(h));
  h = gziphttp::gzip(std::move(h));
  h = httpsOnly(https, std::move(h));
  return h;
}

}  // namespace server
