// The response compressor over bodies, thresholds, block sizes and write splits that the
// input chooses, in memory and from a file: every stream is one valid gzip member that
// decompresses to exactly the body.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gziphttp/gzip_stream.h"
#include "http/recorder.h"
#include "support/checks.h"
#include "support/gunzip.h"
#include "work/pool.h"

namespace {

using support::check;

// A body of size bytes made from seed: its bytes repeated with a drift (compressible), with
// stretches of noise where the seed's bytes say so.
std::string makeBody(std::string_view seed, size_t size) {
  std::string body(size, '\0');
  uint32_t state = 2166136261u;
  for (char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  for (size_t i = 0; i < size; ++i) {
    unsigned char s = seed.empty() ? 0 : static_cast<unsigned char>(seed[i % seed.size()]);
    bool noisy = (s & 0x80) && ((i >> 14) & 1);
    state = state * 1103515245u + 12345u;
    body[i] = static_cast<char>(noisy ? state >> 24 : s + i / (seed.size() + 1));
  }
  return body;
}

work::Pool& pool() {
  static work::Pool* p = new work::Pool(3);
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  gziphttp::GzipOptions options;
  options.threshold = (data[0] | data[1] << 8) * 4u;      // up to 256 KiB
  options.blockSize = (32u + (data[2] % 64)) * 1024u;      // 32 to 95 KiB
  options.pool = &pool();
  size_t bodySize = (data[3] | (data[4] & 1) << 8) * 1024u + size;  // up to 512 KiB and the input
  std::string_view plan(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::string body = makeBody(plan, bodySize);

  int fd = ::memfd_create("body", MFD_CLOEXEC);
  check(fd >= 0 && ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()));
  http::Recorder w;
  {
    gziphttp::GzipStream gz(w, nullptr, options);
    size_t at = 0;
    for (size_t i = 0; at < body.size(); ++i) {
      unsigned char step = plan.empty() ? 0xff : static_cast<unsigned char>(plan[i % plan.size()]);
      size_t n = std::min<size_t>(body.size() - at, (step >> 1) * (step & 0x0f ? 97u : 4099u) + 1);
      if (step & 1) {
        check(!gz.sendFile(fd, static_cast<off_t>(at), n));
      } else {
        check(!gz.write(std::string_view(body).substr(at, n)));
      }
      at += n;
    }
    check(!gz.finish());
  }
  ::close(fd);
  check(support::inflateMember(w.body()) == body);
  return 0;
}
