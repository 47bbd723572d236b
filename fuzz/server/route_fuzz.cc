// A request target through target parsing, the router's cleaning and toRealPath: whatever the
// bytes, a request that reaches the chain names a file at or below the root directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/mux.h"
#include "http/recorder.h"
#include "http/url.h"
#include "server/paths.h"
#include "support/checks.h"
#include "text/path.h"

namespace {

using support::check;

constexpr std::string_view kRoot = "/srv/pub";

// A bare prefix is not enough, the next character must be "/": "/srv/pub/a" passes, while
// "/srv/pubx" shares all eight characters and still fails.
bool atOrBelowRoot(std::string_view real) {
  return real == kRoot || (real.size() > kRoot.size() && real.substr(0, kRoot.size()) == kRoot &&
                           real[kRoot.size()] == '/');
}

bool cleanRequestPath(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  // One final "/" is set aside, so "/a/" is compared as "/a"; the size test keeps "/" itself from
  // becoming empty.
  std::string_view body = p.size() > 1 && p.back() == '/' ? p.substr(0, p.size() - 1) : p;
  return text::cleanPath(body) == body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kMethods[] = {"GET", "CONNECT", "OPTIONS", "POST"};
  http::Request req;
  // The first byte modulo 4 selects the method; the remaining bytes, possibly none, form the
  // target.
  req.method = kMethods[data[0] % 4];
  req.target.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto url = http::parseRequestTarget(req.target, req.method);
  if (!url.ok()) return 0;
  req.url = std::move(*url);

  // toRealPath keeps every path, routed or not, inside the root.
  const std::string real = server::toRealPath(kRoot, req.url.path);
  check(atOrBelowRoot(real));
  // A NUL in the result is accepted only when the request path already held one, so the mapping
  // may not introduce its own.
  check(real.find('\0') == std::string::npos || req.url.path.find('\0') != std::string::npos);

  http::ServeMux mux;
  bool reached = false;
  mux.handle("/", [&](http::ResponseWriter& w, http::Request& r) {
    reached = true;
    // CONNECT is exempt from the clean-path rule alone; the root check that follows covers it too.
    if (r.method != "CONNECT") check(cleanRequestPath(r.url.path));
    check(atOrBelowRoot(server::toRealPath(kRoot, r.url.path)));
    (void)server::isUploaded(r);
    (void)server::isDeleted(r);
    w.writeHeader(200);
  });
  http::Recorder rec;
  mux.serve(rec, req);
  if (!reached) {
    // 200 is the handler's answer, so a request that never got there must show another status.
    check(rec.status() != 200);
    if (rec.status() == 301) {
      const std::string location = rec.header().get("Location");
      check(!location.empty());
      for (char c : location) check(c != '\r' && c != '\n');
    }
  }
  return 0;
}
