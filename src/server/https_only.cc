#include "server/https_only.h"

#include <string_view>
#include <utility>

#include "http/log.h"
#include "http/replies.h"

namespace server {

namespace {

// A Host header that could name the host of a URL: no blanks, controls or bytes that would
// end the authority or start user information. Anything else would make the target point
// somewhere the client did not ask for, so the local address is used instead.
bool plausibleHost(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return false;
  }
  return true;
}

// host[:port] without its port: https has a port of its own, and the plain one names no TLS
// listener. An IPv6 literal keeps its brackets.
std::string withoutPort(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close != std::string_view::npos) return std::string(host.substr(0, close + 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

std::string targetHost(const http::Request& r) {
  if (!r.url.host.empty()) return withoutPort(r.url.host);
  std::string host = r.host.empty() ? r.header.get("Host") : r.host;
  if (plausibleHost(host)) return withoutPort(host);
  return withoutPort(r.localAddr());
}

}  // namespace

std::string httpsTarget(const http::Request& r) {
  std::string target = "https://" + targetHost(r) + r.url.escapedPath();
  if (!r.url.rawQuery.empty()) target += "?" + r.url.rawQuery;
  return target;
}

http::Handler httpsOnly(bool https, http::Handler next) {
  if (!https) return next;
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (r.url.scheme == "https") return next(w, r);
    http::logLine("redirecting: " + r.url.redacted());
    std::string target = httpsTarget(r);
    r.url.scheme = "https";
    http::redirect(w, r, target, 303);
  };
}

}  // namespace server
