#include "http/mime_table.h"

#include <array>
#include <utility>

namespace http {
namespace {

// Sorted by extension; every key is in lower case. This is the file handler's own table, for
// any file a stage has not typed; the media stage's table (mediatype/) decides first for its
// closed list, with deliberate values that differ from these and a Content-Disposition beside
// some, so the two stay apart rather than one serving both.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};

}  // namespace

std::string typeByExtension(std::string_view ext) {
  // No key is longer than five bytes, so longer extensions need no lower-casing.
  if (ext.size() < 2 || ext.size() > 5) return {};
  char lower[5];
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  std::string_view key(lower, ext.size());
  for (const auto& [k, type] : kTypes)
    if (k == key) return std::string(type);
  return {};
}

}  // namespace http
