#include "server/endpoints.h"

#include <utility>

namespace server {

// Directory pages, upload, delete and media types join here as they are built; until then
// every request goes on unchanged.
http::Handler endpoints(bool ro, http::Handler next) {
  (void)ro;
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) { next(w, r); };
}

}  // namespace server
