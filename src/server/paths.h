#pragma once
// How request paths map onto the tree under the root directory.
#include <string>
#include <string_view>
#include <utility>

#include "args/argset.h"
#include "http/request.h"

namespace server {

// The root directory as the stages see it. Made from the settings, it looks the setting "d"
// up afresh on every call; made from a text (tests, tools), it is that text.
class RootDir {
 public:
  RootDir(std::string fixed) : fixed_(std::move(fixed)) {}
  RootDir(const char* fixed) : fixed_(fixed) {}
  explicit RootDir(const args::ArgSet& settings) : settings_(&settings) {}
  std::string operator()() const;

 private:
  const args::ArgSet* settings_ = nullptr;  // outlives the chain: main's own
  std::string fixed_;
};

// The real path of request path p: the cleaned root directory (the setting "d" as given)
// joined with p made rooted and cleaned, so it never climbs above the root. Relative when the
// root is, absolute when the root is; never a trailing "/".
std::string toRealPath(std::string_view root, std::string_view p);

// True when the request names a directory that gets a directory page: a directory (links
// followed) in which no entry "index.html" can be looked up.
bool isDir(std::string_view root, const http::Request& r);

// True when the request is answered with a directory page: isDir, and the path is empty or
// ends in "/". The static file handler lists only such a path and redirects any other to
// the path with its "/", which the client must see, or the page's relative links would
// resolve against the parent directory.
bool getsDirectoryPage(std::string_view root, const http::Request& r);

// True when the last element of the request path is exactly "__upload__" / "__delete__".
bool isUploaded(const http::Request& r);
bool isDeleted(const http::Request& r);

}  // namespace server
