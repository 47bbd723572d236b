#pragma once
// The dispatching stage: page head and upload form of directory pages, upload and delete by
// the last path element, media content types; everything else goes to the next stage.
#include "http/response_writer.h"

namespace server {

http::Handler endpoints(bool ro, http::Handler next);

}  // namespace server
