#include "gziphttp/gzip_stream.h"

#include <zlib.h>

#include <exception>
#include <memory>

#include "gziphttp/gzip_member.h"

namespace gziphttp {

GzipStream::GzipStream(http::ResponseWriter& out, work::Yield* yield, GzipOptions options)
    : out_(out), yield_(yield), options_(options) {
  if (!options_.pool) options_.pool = &work::shared();
}

// Checks that the stream takes more; the gzip header goes out before the first body bytes.
folio::Status GzipStream::start() {
  if (err_) return err_;
  if (finished_) return folio::fail("gzip: write after close");
  if (!started_) {
    started_ = true;
    err_ = out_.write(kGzipHeader);
  }
  return err_;
}

bool GzipStream::fitsInline(uint64_t more) const {
  uint64_t size = inline_ ? inline_->size() : 0;
  return !blocks_ && size + more <= options_.threshold;
}

// Made on first use: a body that goes straight to the blocks never sets up a stream of its own.
InlineDeflate& GzipStream::inlineDeflate() {
  if (!inline_) inline_ = std::make_unique<InlineDeflate>(out_);
  return *inline_;
}

// The body has outgrown the threshold: what was deflated inline ends on a byte boundary, and
// the blocks go on from it with its last 32 KiB as their dictionary.
folio::Status GzipStream::startBlocks() {
  if (blocks_) return {};
  std::string dictionary;
  if (inline_) {
    auto tail = inline_->handOver();
    if (!tail) return err_ = tail.status();
    dictionary = std::move(*tail);
    inlineCrc_ = inline_->crc();
    inlineSize_ = inline_->size();
    inline_.reset();
  }
  blocks_ = std::make_unique<ParallelDeflate>(out_, yield_, *options_.pool, options_.blockSize, dictionary);
  return {};
}

folio::Status GzipStream::write(std::string_view data) {
  if (auto err = start()) return err;
  if (fitsInline(data.size())) return err_ = inlineDeflate().write(data);
  if (auto err = startBlocks()) return err;
  return err_ = blocks_->write(data);
}

// A read error is returned but kept out of err_: the stream goes on with what was read.
folio::Status GzipStream::sendFile(int fd, off_t offset, uint64_t length) {
  if (auto err = start()) return err;
  folio::Status status;
  if (fitsInline(length)) {
    status = inlineDeflate().writeFile(fd, offset, length);
  } else {
    if (auto err = startBlocks()) return err;
    status = blocks_->writeFile(fd, offset, length);
  }
  return status;
}

folio::Status GzipStream::finish() {
  if (finished_) return err_;
  finished_ = true;
  if (!err_ && !started_) err_ = out_.write(kGzipHeader);
  if (!err_) err_ = blocks_ ? finishBlocks() : inlineDeflate().finish();
  blocks_.reset();
  inline_.reset();
  return err_;
}

// The last block and the trailer. While an exception unwinds the handler its connection is
// closed anyway: the body is cut off instead of waiting for the pool.
folio::Status GzipStream::finishBlocks() {
  if (std::uncaught_exceptions() > 0) return folio::fail("gzip: body cut off by an exception");
  if (auto err = blocks_->finish()) return err;
  uint32_t crc = static_cast<uint32_t>(
      crc32_combine(inlineCrc_, blocks_->crc(), static_cast<z_off_t>(blocks_->size())));
  unsigned char trailer[kGzipTrailerSize];
  putGzipTrailer(trailer, crc, inlineSize_ + blocks_->size());
  return out_.write(std::string_view(reinterpret_cast<const char*>(trailer), kGzipTrailerSize));
}

}  // namespace gziphttp
