#include "server/chain.h"

#include "gziphttp/gzip_response_writer.h"
#include "http/file_server.h"
#include "server/dirpage.h"
#include "server/endpoints.h"
#include "server/https_only.h"
#include "server/mdpage.h"

namespace server {

// Inside out: the static file handler, then each stage wrapping the one before.
http::Handler handler(const ChainOptions& options) {
  http::Handler h = http::fileServer(options.root());
  h = withMD(options.root, options.markdown, options.mdCss, options.mdClass, std::move(h));
  h = withDel(options.root, options.readOnly, std::move(h));
  h = endpoints(options.root, options.readOnly, std::move(h));
  h = gziphttp::gzip(std::move(h));
  h = httpsOnly(options.httpsOnly, std::move(h));
  return h;
}

}  // namespace server
