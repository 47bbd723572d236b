#include "gziphttp/gzip_response_writer.h"

#include <limits>
#include <string>

namespace gziphttp {
namespace {

// Large enough that one sendFile block usually compresses into a single write to the client.
constexpr size_t kOutSize = 128 * 1024;
constexpr int kLevel = 6;
constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int kMemLevel = 8;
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

std::string_view trimSpace(std::string_view s) {
  bool again = true;
  while (again && !s.empty()) {
    again = false;
    if (isAsciiSpace(s.front())) {
      s.remove_prefix(1);
      again = true;
      continue;
    }
    for (std::string_view sp : kWideSpaces) {
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        again = true;
        break;
      }
    }
  }
  again = true;
  while (again && !s.empty()) {
    again = false;
    if (isAsciiSpace(s.back())) {
      s.remove_suffix(1);
      again = true;
      continue;
    }
    for (std::string_view sp : kWideSpaces) {
      if (s.ends_with(sp)) {
        s.remove_suffix(sp.size());
        again = true;
        break;
      }
    }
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

GZipResponseWriter::GZipResponseWriter(http::ResponseWriter& w)
    : w_(w), out_(std::make_unique<unsigned char[]>(kOutSize)) {
  // deflateInit2 fails only on bad parameters or when memory runs out; zlib then writes a
  // header with no name, comment, extra field and a zero time, which is what we want.
  if (deflateInit2(&gz_, kLevel, Z_DEFLATED, kGzipWindow, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    err_ = folio::fail("gzip: cannot initialise the compressor");
    closed_ = true;
    return;
  }
  gz_.next_out = out_.get();
  gz_.avail_out = kOutSize;
}

GZipResponseWriter::~GZipResponseWriter() {
  if (!closed_) deflateEnd(&gz_);
}

http::Header& GZipResponseWriter::header() {
  return w_.header();
}

void GZipResponseWriter::writeHeader(int status) {
  w_.writeHeader(status);
}

folio::Status GZipResponseWriter::drain() {
  size_t have = kOutSize - gz_.avail_out;
  if (have > 0) {
    err_ = w_.write(std::string_view(reinterpret_cast<const char*>(out_.get()), have));
  }
  gz_.next_out = out_.get();
  gz_.avail_out = kOutSize;
  return err_;
}

// Feeds in to deflate, writing the output buffer out whenever it fills.
folio::Status GZipResponseWriter::deflateInto(std::string_view in, int flush) {
  gz_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  while (true) {
    // avail_in is 32 bits wide: feed a huge write in slices.
    size_t slice =
        in.size() < std::numeric_limits<uInt>::max() ? in.size() : std::numeric_limits<uInt>::max();
    gz_.avail_in = static_cast<uInt>(slice);
    int rc = deflate(&gz_, flush);
    in.remove_prefix(slice - gz_.avail_in);
    if (rc == Z_STREAM_ERROR) return err_ = folio::fail("gzip: compressor error");
    if (gz_.avail_out == 0) {
      if (auto err = drain()) return err;
      continue;
    }
    if (flush == Z_FINISH ? rc == Z_STREAM_END : in.empty()) return {};
  }
}

folio::Status GZipResponseWriter::write(std::string_view b) {
  if (err_) return err_;
  if (closed_) return folio::fail("gzip: write after close");
  if (auto err = deflateInto(b, Z_NO_FLUSH)) return err;
  if (!started_) {
    // The gzip header goes out with the first write, as the first body bytes fix the status.
    started_ = true;
    return drain();
  }
  return {};
}

folio::Status GZipResponseWriter::Close() {
  if (closed_) return err_;
  closed_ = true;
  if (!err_) {
    if (!deflateInto({}, Z_FINISH)) drain();
  }
  deflateEnd(&gz_);
  return err_;
}

bool GZipResponseWriter::contentTypeIsPlaceholder() const {
  const http::Header& h = w_.header();
  if (placeholderRevision_ == 0 || h.revision("Content-Type") != placeholderRevision_) return false;
  const auto& values = h.values("Content-Type");
  return values.size() == 1 && values.front() == kPlaceholderType;
}

std::unique_ptr<GZipResponseWriter> New(http::ResponseWriter& w) {
  w.header().add("Content-Type", std::string(kPlaceholderType));
  w.header().add("Content-Encoding", "gzip");
  auto gz = std::make_unique<GZipResponseWriter>(w);
  gz->placeholderRevision_ = w.header().revision("Content-Type");
  return gz;
}

http::Handler gzip(http::Handler foo) {
  return [foo = std::move(foo)](http::ResponseWriter& w, http::Request& r) {
    if (!Can(r)) {
      foo(w, r);
      return;
    }
    auto gz = New(w);
    CloseGuard guard(*gz);
    foo(*gz, r);
  };
}

}  // namespace gziphttp
