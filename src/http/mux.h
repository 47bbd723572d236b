#pragma once
// The request router: patterns to handlers, after the "*" target and unclean paths are
// answered.
#include <string>
#include <string_view>
#include <vector>

#include "http/response_writer.h"

namespace http {

// A pattern ending in "/" names a subtree (the longest registered one wins; "/" matches every
// path); any other pattern names one path exactly. All patterns are registered before the
// server starts; serving only reads them, so it takes no lock.
class ServeMux {
 public:
  // Registers h for pattern; a pattern registered again gets the new handler.
  void handle(std::string pattern, Handler h);
  // Routes one request: the target "*" gets 400; for every method but CONNECT an unclean
  // path gets a 301 to its cleaned form (query kept); a subtree asked without its final "/"
  // gets a 301 to it; a path that matches no pattern gets 404.
  void serve(ResponseWriter& w, Request& r);
  // The router as a handler value; the router must outlive it.
  Handler handler();

 private:
  struct Route {
    std::string pattern;
    Handler handler;
  };
  const Handler* match(std::string_view path) const;
  bool redirectsToSubtree(std::string_view path) const;

  std::vector<Route> exact_;
  std::vector<Route> subtrees_;  // longest pattern first
};

}  // namespace http
