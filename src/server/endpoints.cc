#include "server/endpoints.h"

#include <utility>

#include "mediatype/mediatype.h"

namespace server {

// Directory pages, upload and delete join here as they are built; every other request gets
// its media headers and goes on.
http::Handler endpoints(bool ro, http::Handler next) {
  (void)ro;
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    mediatype::SetContentTypeIfMedia(w, r);
    next(w, r);
  };
}

}  // namespace server
