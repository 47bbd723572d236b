#pragma once
// The dispatching stage: page head and upload form of directory pages, upload and delete by
// the last path element, media content types; everything else goes to the next stage.
#include "http/response_writer.h"
#include "server/paths.h"

namespace server {

// Directory pages, uploads and deletes are those of the tree under root.
http::Handler endpoints(RootDir root, bool ro, http::Handler next);

}  // namespace server
