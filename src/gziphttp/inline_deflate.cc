#include "gziphttp/inline_deflate.h"

#include <zlib.h>

#include <algorithm>

#include "gziphttp/crc32.h"
#include "gziphttp/gzip_member.h"
#include "gziphttp/read_at.h"

namespace gziphttp {
namespace {

// Deflated bytes go out in writes of this size at most (the trailer's room kept at its end),
// so that a body that compresses to little goes out in one write at the end.
constexpr size_t kHeldSize = 128 * 1024;
// File bytes are read in pieces of this size: they are still in the cache when deflated.
constexpr size_t kInputSize = 64 * 1024;

std::string_view chars(const unsigned char* p, size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

}  // namespace

InlineDeflate::InlineDeflate(http::ResponseWriter& out)
    : out_(out), held_(std::make_unique_for_overwrite<unsigned char[]>(kHeldSize)) {
  z_stream& z = deflater_.stream();
  z.next_out = held_.get();
  z.avail_out = static_cast<uInt>(kHeldSize - kGzipTrailerSize);
}

// Runs deflate over the input it was given until it has taken all of it and, for a flush,
// written all it has; sends the held bytes whenever they fill the buffer.
folio::Status InlineDeflate::deflateHeld(int flush) {
  if (err_) return err_;
  if (!deflater_.ok()) return err_ = folio::fail("gzip: cannot initialise the compressor");
  z_stream& z = deflater_.stream();
  for (;;) {
    int rc = deflate(&z, flush);
    if (rc == Z_STREAM_END) return {};
    if (rc != Z_OK && rc != Z_BUF_ERROR) return err_ = folio::fail("gzip: compressor error");
    if (z.avail_out > 0 && flush != Z_FINISH) return {};
    if (z.avail_out > 0) return err_ = folio::fail("gzip: compressor error");
    if ((err_ = sendHeld())) return err_;
  }
}

// Sends the held bytes, with trailer after them, and makes the buffer free again.
folio::Status InlineDeflate::sendHeld(std::string_view trailer) {
  z_stream& z = deflater_.stream();
  std::copy(trailer.begin(), trailer.end(), z.next_out);
  size_t n = static_cast<size_t>(z.next_out - held_.get()) + trailer.size();
  z.next_out = held_.get();
  z.avail_out = static_cast<uInt>(kHeldSize - kGzipTrailerSize);
  return n ? out_.write(chars(held_.get(), n)) : folio::Status{};
}

folio::Status InlineDeflate::write(std::string_view data) {
  if (err_ || data.empty()) return err_;
  crc_ = crc32(crc_, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  size_ += data.size();
  z_stream& z = deflater_.stream();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  auto err = deflateHeld(Z_NO_FLUSH);
  z.next_in = nullptr;
  z.avail_in = 0;
  return err;
}

folio::Status InlineDeflate::writeFile(int fd, off_t offset, uint64_t length) {
  if (err_) return err_;
  if (!input_) input_ = std::make_unique_for_overwrite<unsigned char[]>(kInputSize);
  while (length > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, kInputSize));
    auto got = readAt(fd, offset, input_.get(), n);
    if (!got) return got.status();
    if (auto err = write(chars(input_.get(), *got))) return err;
    if (*got < n) return folio::fail("unexpected EOF");
    offset += static_cast<off_t>(n);
    length -= n;
  }
  return {};
}

folio::Status InlineDeflate::finish() {
  if (auto err = deflateHeld(Z_FINISH)) return err;
  unsigned char trailer[kGzipTrailerSize];
  putGzipTrailer(trailer, crc_, size_);
  return err_ = sendHeld(chars(trailer, kGzipTrailerSize));
}

folio::Result<std::string> InlineDeflate::handOver() {
  if (auto err = deflateHeld(Z_SYNC_FLUSH)) return *err;
  if ((err_ = sendHeld())) return *err_;
  std::string dictionary(kWindowSize, '\0');
  uInt n = 0;
  if (deflateGetDictionary(&deflater_.stream(), reinterpret_cast<Bytef*>(dictionary.data()), &n) != Z_OK)
    return folio::Error{"gzip: compressor error"};
  dictionary.resize(n);
  return dictionary;
}

}  // namespace gziphttp
