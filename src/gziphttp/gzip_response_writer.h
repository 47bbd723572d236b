#pragma once
// Response compression: a writer that sends the body through a gzip compressor, and the stage
// that puts it in front of the rest of the chain when the client accepts gzip.
#include <memory>
#include <string_view>

#include "gziphttp/gzip_stream.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace gziphttp {

// True when one of the comma-separated pieces of any Accept-Encoding line, trimmed, is
// exactly "gzip". Quality values and other codings ("x-gzip", "*") do not count.
bool Can(const http::Request& r);

// A response writer whose body writes go through a gzip compressor (level 6, a plain header:
// no name, comment, extra field or time) into the wrapped writer. A large body is compressed
// in blocks on the worker pool, waited for in yield's coroutine (null: on the calling thread).
class GZipResponseWriter : public http::ResponseWriter {
 public:
  explicit GZipResponseWriter(http::ResponseWriter& w, work::Yield* yield = nullptr,
                              GzipOptions options = {});
  GZipResponseWriter(const GZipResponseWriter&) = delete;
  GZipResponseWriter& operator=(const GZipResponseWriter&) = delete;

  // The wrapped writer's own header map.
  http::Header& header() override;
  void writeHeader(int status) override;
  // Compresses b; reports the first error of the wrapped writer (and every later one).
  folio::Status write(std::string_view b) override;
  // Compresses the file's bytes as write would, read straight into the compressor.
  folio::Status sendFile(int fd, off_t offset, uint64_t length) override;
  // Finishes the stream (pending data and the trailer go out); a second call does nothing.
  // Never closes the wrapped writer.
  folio::Status Close();
  // True while the Content-Type is exactly the "text/html" that New added and nobody has set
  // or added to it since.
  bool contentTypeIsPlaceholder() const override;

 private:
  friend std::unique_ptr<GZipResponseWriter> New(http::ResponseWriter& w, work::Yield* yield);

  http::ResponseWriter& w_;
  GzipStream gz_;
  uint64_t placeholderRevision_ = 0;  // of the Content-Type that New added; 0 for none
};

// Adds Content-Type "text/html" and Content-Encoding "gzip" to w's headers (added, not set)
// and wraps w in a compressor that waits for the pool in yield's coroutine. The "text/html"
// is a placeholder: a stage that sets a type replaces it, and the static file handler
// chooses the type as for an uncompressed reply while it is untouched.
std::unique_ptr<GZipResponseWriter> New(http::ResponseWriter& w, work::Yield* yield = nullptr);

// The stage: when Can holds, next writes into a GZipResponseWriter that is closed when the
// stage is left by any way, also by an exception from next.
http::Handler gzip(http::Handler next);

}  // namespace gziphttp
