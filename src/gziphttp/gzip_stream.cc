#include "gziphttp/gzip_stream.h"

#include <zlib.h>

#include <exception>
#include <memory>

#include "gziphttp/deflate_block.h"
#include "gziphttp/read_at.h"

namespace gziphttp {
namespace {

// Magic, deflate, no flags (no name, comment, extra field), time 0, no extra flags (level
// 6), Unix: the header zlib writes for level 6.
constexpr std::string_view kHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
// Large enough that a body within the threshold goes out in a few writes.
constexpr size_t kOutSize = 128 * 1024;
constexpr size_t kTrailerSize = 8;

// The trailer: CRC-32 and length (modulo 2^32) of the input, little-endian.
void putTrailer(unsigned char* p, uint32_t crc, uint64_t size) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(crc >> (8 * i));
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(size >> (8 * i));
}

std::string_view chars(const unsigned char* p, size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

}  // namespace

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
    err_ = out_.write(kHeader);
  }
  return err_;
}

bool GzipStream::fitsBuffer(uint64_t more) const {
  return !blocks_ && buffer_.size() + more <= options_.threshold;
}

// The body has outgrown the threshold: what is held goes to the blocks, and so does the rest.
folio::Status GzipStream::startBlocks() {
  if (blocks_) return {};
  blocks_ = std::make_unique<ParallelDeflate>(out_, yield_, *options_.pool, options_.blockSize);
  err_ = blocks_->write(buffer_);
  std::string().swap(buffer_);
  return err_;
}

folio::Status GzipStream::write(std::string_view data) {
  if (auto err = start()) return err;
  if (fitsBuffer(data.size())) {
    buffer_.append(data);
    return {};
  }
  if (auto err = startBlocks()) return err;
  return err_ = blocks_->write(data);
}

folio::Status GzipStream::sendFile(int fd, off_t offset, uint64_t length) {
  if (auto err = start()) return err;
  if (fitsBuffer(length)) {
    size_t old = buffer_.size();
    buffer_.resize(old + length);
    auto got = readAt(fd, offset, reinterpret_cast<unsigned char*>(buffer_.data() + old), length);
    buffer_.resize(old + (got ? *got : 0));
    if (!got) return got.status();
    return *got < length ? folio::fail("unexpected EOF") : folio::Status{};
  }
  if (auto err = startBlocks()) return err;
  return blocks_->writeFile(fd, offset, length);
}

folio::Status GzipStream::finish() {
  if (finished_) return err_;
  finished_ = true;
  if (!err_ && !started_) err_ = out_.write(kHeader);
  if (!err_) err_ = blocks_ ? finishBlocks() : finishBuffered();
  blocks_.reset();
  std::string().swap(buffer_);
  return err_;
}

// One deflate stream over the whole body, as zlib makes it however the body was written.
folio::Status GzipStream::finishBuffered() {
  RawDeflater deflater;
  if (!deflater.ok()) return folio::fail("gzip: cannot initialise the compressor");
  z_stream& z = deflater.stream();
  auto out = std::make_unique_for_overwrite<unsigned char[]>(kOutSize);
  z.next_in = reinterpret_cast<Bytef*>(buffer_.data());
  z.avail_in = static_cast<uInt>(buffer_.size());
  for (;;) {
    z.next_out = out.get();
    z.avail_out = kOutSize - kTrailerSize;
    int rc = deflate(&z, Z_FINISH);
    if (rc != Z_OK && rc != Z_STREAM_END) return folio::fail("gzip: compressor error");
    size_t have = kOutSize - kTrailerSize - z.avail_out;
    if (rc == Z_STREAM_END) {
      // The trailer goes out with the last of the data.
      auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(buffer_.data()), buffer_.size());
      putTrailer(out.get() + have, static_cast<uint32_t>(crc), buffer_.size());
      return out_.write(chars(out.get(), have + kTrailerSize));
    }
    if (auto err = out_.write(chars(out.get(), have))) return err;
  }
}

// The last block and the trailer. While an exception unwinds the handler its connection is
// closed anyway: the body is cut off instead of waiting for the pool.
folio::Status GzipStream::finishBlocks() {
  if (std::uncaught_exceptions() > 0) return folio::fail("gzip: body cut off by an exception");
  if (auto err = blocks_->finish()) return err;
  unsigned char trailer[kTrailerSize];
  putTrailer(trailer, blocks_->crc(), blocks_->size());
  return out_.write(chars(trailer, kTrailerSize));
}

}  // namespace gziphttp
