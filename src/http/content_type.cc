/*
 * Settles the Content-Type in the reply's own headers, so that the type returned and the one set
 * agree.
 */
#include "http/content_type.h"

#include "http/mime_table.h"
#include "text/path.h"

namespace http {

std::string decideContentType(ResponseWriter& w, std::string_view fileName,
                              const std::function<std::string_view()>& sniff) {
  Header& h = w.header();
  if (h.has("Content-Type") && !w.contentTypeIsPlaceholder()) return h.get("Content-Type");
  h.del("Content-Type");
  std::string type = typeByExtension(text::extension(fileName));
  // Sniffing may cost a file read, so it waits until the extension has given nothing.
  if (type.empty()) type = std::string(sniff());
  h.set("Content-Type", type);
  return type;
}

void keepOnlyStageType(ResponseWriter& w) {
  if (w.contentTypeIsPlaceholder()) w.header().del("Content-Type");
}

}  // namespace http
