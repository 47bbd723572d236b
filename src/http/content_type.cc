#include "http/content_type.h"

#include "http/mime_table.h"

namespace http {
namespace {

// The extension of a file name, from its last "." on ("" when it has none).
std::string_view extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

std::string decideContentType(ResponseWriter& w, std::string_view fileName,
                              const std::function<std::string()>& sniff) {
  Header& h = w.header();
  if (h.has("Content-Type") && !w.contentTypeIsPlaceholder()) return h.get("Content-Type");
  h.del("Content-Type");
  std::string type = typeByExtension(extension(fileName));
  if (type.empty()) type = sniff();
  h.set("Content-Type", type);
  return type;
}

void keepOnlyStageType(ResponseWriter& w) {
  if (w.contentTypeIsPlaceholder()) w.header().del("Content-Type");
}

}  // namespace http
