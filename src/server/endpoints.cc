#include "server/endpoints.h"

#include <string>
#include <utility>

#include "http/replies.h"
#include "http/status.h"
#include "mediatype/mediatype.h"
#include "server/dirpage.h"
#include "server/paths.h"
#include "server/tree_ops.h"

namespace server {
namespace {

// A failed upload or delete is answered with the error reply and the status that names the
// failure. After a directory page's head the status has gone out: only the text follows.
void writeFailure(http::ResponseWriter& w, const folio::Status& err, bool pageStarted) {
  if (!err) return;
  if (pageStarted) {
    (void)w.write(err->message + "\n");
    return;
  }
  http::error(w, err->message, http::statusForError(err->code));
}

}  // namespace

http::Handler endpoints(RootDir root, bool ro, http::Handler next) {
  return [root = std::move(root), ro, next = std::move(next)](http::ResponseWriter& w,
                                                              http::Request& r) {
    const std::string dir = root();
    const bool page = getsDirectoryPage(dir, r);
    if (page) {
      writeMeta(w);
      if (!ro) writeForm(w);
    }
    if (!ro && isUploaded(r)) return writeFailure(w, upload(dir, w, r), page);
    if (!ro && isDeleted(r)) return writeFailure(w, del(dir, w, r), page);
    mediatype::SetContentTypeIfMedia(w, r);
    next(w, r);
  };
}

}  // namespace server
