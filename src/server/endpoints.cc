#include "server/endpoints.h"

#include <string>
#include <utility>

#include "mediatype/mediatype.h"
#include "server/dirpage.h"
#include "server/paths.h"
#include "server/tree_ops.h"

namespace server {
namespace {

// A failed upload or delete is answered with its text and a line feed, with whatever status
// already went out (else 200).
void writeFailure(http::ResponseWriter& w, const folio::Status& err) {
  if (err) (void)w.write(err->message + "\n");
}

}  // namespace

http::Handler endpoints(bool ro, http::Handler next) {
  return [ro, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (isDir(r)) {
      writeMeta(w);
      if (!ro) writeForm(w);
    }
    if (!ro && isUploaded(r)) return writeFailure(w, upload(w, r));
    if (!ro && isDeleted(r)) return writeFailure(w, del(w, r));
    mediatype::SetContentTypeIfMedia(w, r);
    next(w, r);
  };
}

}  // namespace server
