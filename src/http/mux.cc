#include "http/mux.h"

#include <algorithm>

#include "http/replies.h"
#include "text/escape.h"
#include "text/path.h"

namespace http {
namespace {

// The path the router accepts for p: rooted, lexically clean, with p's final "/" kept.
std::string cleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  std::string clean = text::cleanPath(rooted);
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

// The redirect target for a routed path: the path escaped and the query as sent.
std::string targetFor(std::string_view path, const Request& r) {
  std::string target = text::escapePath(path);
  if (!r.url.rawQuery.empty()) target += "?" + r.url.rawQuery;
  return target;
}

}  // namespace

void ServeMux::handle(std::string pattern, Handler h) {
  auto& routes = !pattern.empty() && pattern.back() == '/' ? subtrees_ : exact_;
  auto same = std::find_if(routes.begin(), routes.end(),
                           [&](const Route& r) { return r.pattern == pattern; });
  if (same != routes.end()) {
    same->handler = std::move(h);
    return;
  }
  routes.push_back({std::move(pattern), std::move(h)});
  std::stable_sort(subtrees_.begin(), subtrees_.end(), [](const Route& a, const Route& b) {
    return a.pattern.size() > b.pattern.size();
  });
}

const Handler* ServeMux::match(std::string_view path) const {
  for (const Route& r : exact_)
    if (r.pattern == path) return &r.handler;
  for (const Route& r : subtrees_)
    if (r.pattern == "/" || path.starts_with(r.pattern)) return &r.handler;
  return nullptr;
}

// "/tree" when only "/tree/" is registered: the client should ask for the subtree itself.
bool ServeMux::redirectsToSubtree(std::string_view path) const {
  if (path.empty() || path.back() == '/') return false;
  auto named = [&](std::string_view p) {
    return std::any_of(exact_.begin(), exact_.end(),
                       [&](const Route& r) { return r.pattern == p; });
  };
  if (named(path)) return false;
  std::string withSlash = std::string(path) + "/";
  return std::any_of(subtrees_.begin(), subtrees_.end(),
                     [&](const Route& r) { return r.pattern == withSlash; });
}

void ServeMux::serve(ResponseWriter& w, Request& r) {
  if (r.target == "*") {
    if (r.versionMajor > 1 || (r.versionMajor == 1 && r.versionMinor >= 1))
      w.header().set("Connection", "close");
    w.writeHeader(400);
    return;
  }
  // CONNECT names an authority, not a path: it is routed as sent.
  std::string path = r.method == "CONNECT" ? r.url.path : cleanRequestPath(r.url.path);
  if (redirectsToSubtree(path)) return redirect(w, r, targetFor(path + "/", r), 301);
  if (path != r.url.path) return redirect(w, r, targetFor(path, r), 301);
  const Handler* h = match(path);
  if (!h) return error(w, "404 page not found", 404);
  (*h)(w, r);
}

Handler ServeMux::handler() {
  return [this](ResponseWriter& w, Request& r) { serve(w, r); };
}

}  // namespace http
