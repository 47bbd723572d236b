#pragma once
// The one request handler of the whole server.
#include <string>

#include "http/response_writer.h"
#include "server/paths.h"

namespace server {

// What the chain is built from: the settings as main has read them.
struct ChainOptions {
  RootDir root{""};           // the directory served (setting "d")
  bool httpsOnly = false;     // redirect plain-HTTP requests to HTTPS (setting "https")
  bool readOnly = false;      // no upload, no delete, no form (setting "ro")
  bool markdown = true;       // render ".md" files as HTML pages (setting "md")
  std::string mdCss;          // the block at the top of each Markdown page (composeMdCss)
  std::string mdClass = "phb";  // the class of the element that wraps a page (setting "md-class")
};

// Builds the chain once; a request passes, outermost first: httpsOnly, gzip, endpoints,
// withDel, withMD and the static file handler over the root. Any stage may answer by itself.
http::Handler handler(const ChainOptions& options);

}  // namespace server
