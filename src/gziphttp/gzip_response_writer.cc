#include "gziphttp/gzip_response_writer.h"

#include <string>

namespace gziphttp {
namespace {

constexpr std::string_view kPlaceholderType = "text/html";

// White space as Unicode defines it: the ASCII blanks and controls, and the UTF-8 forms of
// the other White_Space characters (NEL, no-break space, the typographic spaces, ...).
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the white space character at the front of s, 0 when s begins otherwise.
size_t spaceAtFront(std::string_view s) {
  if (isAsciiSpace(s.front())) return 1;
  for (std::string_view sp : kWideSpaces)
    if (s.starts_with(sp)) return sp.size();
  return 0;
}

// The length of the white space character at the end of s, 0 when s ends otherwise.
size_t spaceAtBack(std::string_view s) {
  if (isAsciiSpace(s.back())) return 1;
  for (std::string_view sp : kWideSpaces)
    if (s.ends_with(sp)) return sp.size();
  return 0;
}

// s without Unicode white space at either end, as the coding names of Accept-Encoding are read.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t n = spaceAtFront(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = spaceAtBack(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

// Closes the writer on every way out of the stage; an exception thrown while closing during
// unwinding must not end the process.
class CloseGuard {
 public:
  explicit CloseGuard(GZipResponseWriter& gz) : gz_(gz) {}
  ~CloseGuard() {
    try {
      gz_.Close();
    } catch (...) {
    }
  }
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

 private:
  GZipResponseWriter& gz_;
};

}  // namespace

bool Can(const http::Request& r) {
  for (const std::string& value : r.header.values("Accept-Encoding")) {
    std::string_view rest = value;
    while (true) {
      size_t comma = rest.find(',');
      if (trimSpace(rest.substr(0, comma)) == "gzip") return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

GZipResponseWriter::GZipResponseWriter(http::ResponseWriter& w, work::Yield* yield, GzipOptions options)
    : w_(w), gz_(w, yield, options) {}

http::Header& GZipResponseWriter::header() {
  return w_.header();
}

void GZipResponseWriter::writeHeader(int status) {
  w_.writeHeader(status);
}

folio::Status GZipResponseWriter::write(std::string_view b) {
  return gz_.write(b);
}

folio::Status GZipResponseWriter::sendFile(int fd, off_t offset, uint64_t length) {
  return gz_.sendFile(fd, offset, length);
}

folio::Status GZipResponseWriter::Close() {
  return gz_.finish();
}

bool GZipResponseWriter::contentTypeIsPlaceholder() const {
  const http::Header& h = w_.header();
  if (placeholderRevision_ == 0 || h.revision("Content-Type") != placeholderRevision_) return false;
  const auto& values = h.values("Content-Type");
  return values.size() == 1 && values.front() == kPlaceholderType;
}

std::unique_ptr<GZipResponseWriter> New(http::ResponseWriter& w, work::Yield* yield) {
  w.header().add("Content-Type", std::string(kPlaceholderType));
  w.header().add("Content-Encoding", "gzip");
  auto gz = std::make_unique<GZipResponseWriter>(w, yield);
  gz->placeholderRevision_ = w.header().revision("Content-Type");
  return gz;
}

http::Handler gzip(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!Can(r)) {
      next(w, r);
      return;
    }
    auto gz = New(w, r.yield);
    CloseGuard guard(*gz);
    next(*gz, r);
  };
}

}  // namespace gziphttp
