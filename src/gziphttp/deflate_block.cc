#include "gziphttp/deflate_block.h"

namespace gziphttp {
namespace {

constexpr int kLevel = 6;
constexpr int kRawWindowBits = -15;  // 32 KiB window, no zlib or gzip wrapper
constexpr int kMemLevel = 8;

Bytef* bytes(std::string_view s) {
  return reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
}

}  // namespace

RawDeflater::RawDeflater() {
  ok_ = deflateInit2(&z_, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
}

RawDeflater::~RawDeflater() {
  if (ok_) deflateEnd(&z_);
}

size_t blockBound(size_t n) {
  // Stored blocks at worst (5 bytes per 16 KiB or more), the sync flush's empty stored block
  // and the bits of an unfinished last code before it.
  return n + n / 1024 + 64;
}

folio::Result<size_t> deflateBlock(std::string_view dictionary, std::string_view data, bool last,
                                   unsigned char* out) {
  // One stream per thread, reset for each block: setting one up costs more than a small block.
  thread_local RawDeflater deflater;
  if (!deflater.ok()) return folio::Error{"gzip: cannot initialise the compressor"};
  z_stream& z = deflater.stream();
  if (deflateReset(&z) != Z_OK) return folio::Error{"gzip: compressor error"};
  if (!dictionary.empty() &&
      deflateSetDictionary(&z, bytes(dictionary), static_cast<uInt>(dictionary.size())) != Z_OK)
    return folio::Error{"gzip: compressor error"};
  z.next_in = bytes(data);
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(blockBound(data.size()));
  int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  bool complete = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  if (!complete) return folio::Error{"gzip: compressor error"};
  return static_cast<size_t>(z.next_out - out);
}

}  // namespace gziphttp
