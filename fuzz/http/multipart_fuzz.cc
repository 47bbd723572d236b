// The multipart form reader over an arbitrary Content-Type and body, with memory limits small
// enough that file parts spill to temporary files: no crash, no descriptor or file left, no
// share of the form budget kept once the form is gone, and every part's size matches the
// bytes it hands on. Runs with memory limits (fuzz_multipart.options): 512 MB of RSS, about
// twice what the sanitizers' own quarantine takes, and no single allocation above 32 MB (the
// reader never needs more than its 10 MiB header cap, 1 MiB blocks and the field limit).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/multipart.h"
#include "support/checks.h"
#include "support/descriptors.h"
#include "support/string_body.h"
#include "support/temp_tree.h"
#include "work/budgets.h"

namespace {

using support::check;
using support::countEntries;

// Where the parts spill: TMPDIR for the whole run.
std::optional<support::TempTree> spill;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spill.emplace("fuzz-multipart");
  setenv("TMPDIR", spill->root().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int64_t kLimits[] = {0, 1, 7, 64, 1024, 1 << 20};
  const int64_t maxMemory = kLimits[data[0] % 6];
  const size_t piece = 1 + data[1] % 64;
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;

  const int fdsBefore = support::openDescriptors();
  {
    http::Request req;
    req.method = "POST";
    req.header.set("Content-Type", std::string(in.substr(0, nl)));
    support::StringBody body(std::string(in.substr(nl + 1)), piece);
    req.body = &body;
    req.contentLength = -1;
    auto form = http::parseMultipartForm(req, maxMemory);
    if (form.ok()) {
      for (const auto& [name, files] : (*form)->file) {
        for (const auto& fh : files) {
          check(fh.filename.find('/') == std::string::npos || fh.filename == "/");
          int64_t inMemory = 0;
          for (const auto& b : fh.blocks) inMemory += static_cast<int64_t>(b.size());
          check(fh.onDisk() || inMemory == fh.size);
          int out = memfd_create("copy", 0);
          check(out >= 0);
          check(!fh.copyTo(out, "copy"));
          check(lseek(out, 0, SEEK_END) == fh.size);
          close(out);
        }
      }
    } else {
      check(!form.error().message.empty());
    }
  }
  check(work::formMemory().used() == 0);
  check(support::openDescriptors() == fdsBefore);
  check(countEntries(spill->root().c_str()) == 2);  // "." and ".." only
  return 0;
}
