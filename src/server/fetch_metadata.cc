/*
 * Turns two browser-sent headers into a verdict: an empty status lets the change go ahead, a
 * refused one carries the reason.
 */
#include "server/fetch_metadata.h"

#include <string>

namespace server {
namespace {

bool fromAnotherSite(const http::Request& r) {
  // One foreign value among several is enough; "same-origin" and "none" do not match.
  for (const std::string& site : r.header.values("Sec-Fetch-Site"))
    if (site == "cross-site" || site == "same-site") return true;
  return false;
}

bool byUser(const http::Request& r) {
  return r.header.get("Sec-Fetch-User") == "?1";
}

}  // namespace

folio::Status mayUpload(const http::Request& r) {
  if (fromAnotherSite(r)) return folio::fail(std::string(kFromAnotherSite), folio::Errc::refused);
  return {};
}

folio::Status mayDelete(const http::Request& r) {
  if (fromAnotherSite(r)) return folio::fail(std::string(kFromAnotherSite), folio::Errc::refused);
  // A same-origin GET without "?1" stops here, while a POST needs only the site check above.
  if ((r.method == "GET" || r.isHead()) && !byUser(r))
    return folio::fail(std::string(kNotClicked), folio::Errc::refused);
  return {};
}

}  // namespace server
