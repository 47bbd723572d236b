#include "mediatype/mediatype.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "text/path.h"
#include "text/quote.h"

namespace mediatype {
namespace {

struct Row {
  std::string_view ext;
  std::string_view header;
  std::string_view value;
};

constexpr std::string_view kType = "Content-Type";
constexpr std::string_view kDisposition = "Content-Disposition";

// The values are deliberate, also where they differ from the common registrations; they win
// over the file handler's table (http/mime_table.cc), which types every other file, and some
// rows add a header beside the type: hence a table of its own.
constexpr std::array<Row, 29> kTable{{
    {".7z", kType, "application/x-7z-compressed"},
    {".css", kType, "text/css"},
    {".epub", kDisposition, "attachment"},
    {".feed", kType, "application/rss+xml"},
    {".gif", kType, "image/gif"},
    {".htm", kType, "text/html"},
    {".html", kType, "text/html"},
    {".ico", kType, "image/x-icon"},
    {".jpeg", kType, "image/jpeg"},
    {".jpg", kType, "image/jpeg"},
    {".js", kType, "text/javascript"},
    {".json", kType, "application/json"},
    {".m4b", kType, "application/octet-stream"},
    {".md", kType, "text/html"},
    {".mkv", kType, "video/x-matroska"},
    {".mobi", kDisposition, "attachment"},
    {".mp3", kType, "audio/mpeg3"},
    {".mp4", kType, "video/mp4"},
    {".pdf", kType, "application/pdf"},
    {".png", kType, "image/png"},
    {".rdf", kType, "application/rss+xml"},
    {".rss", kType, "application/rss+xml"},
    {".svg", kType, "image/svg+xml"},
    {".tar", kType, "application/x-tar"},
    {".weba", kType, "audio/webm"},
    {".webm", kType, "video/webm"},
    {".webp", kType, "image/webp"},
    {".xml", kType, "application/rss+xml"},
    {".zip", kType, "application/zip"},
}};

constexpr bool byExtension(const Row& a, const Row& b) { return a.ext < b.ext; }
static_assert(std::is_sorted(kTable.begin(), kTable.end(), byExtension), "looked up by binary search");

const Row* find(std::string_view ext) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), ext,
                             [](const Row& row, std::string_view e) { return row.ext < e; });
  return it != kTable.end() && it->ext == ext ? &*it : nullptr;
}

// Simple Unicode lower-casing, rune by rune; a byte that is no valid UTF-8 stays as it is
// (it cannot match a table row either way).
std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : s) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;  // ASCII's own rules
    return out;
  }
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t rune = 0;
    auto width = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &rune);
    if (width <= 0) {
      out += s[i++];
      continue;
    }
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(utf8proc_tolower(rune), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    i += static_cast<size_t>(width);
  }
  return out;
}

}  // namespace

std::string extensionOf(std::string_view path) {
  return toLower(text::extension(path));
}

void SetContentTypeIfMedia(http::ResponseWriter& w, const http::Request& r) {
  const std::string& path = r.url.path;
  const Row* row = find(extensionOf(path));
  if (row == nullptr) return;
  if (row->ext == ".pdf") {
    // The name as requested (letter case kept); never empty, since an extension was found.
    std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    w.header().set(kDisposition, "inline; filename=" + text::quote(name));
  }
  w.header().set(row->header, std::string(row->value));
}

}  // namespace mediatype
