#pragma once
// What the browser's Fetch Metadata headers allow a request to change in the tree. Crawlers,
// link checkers and prefetching follow the page's delete links as well, and a page of another
// site can send a browser to them or post a form; neither must change the tree.
#include "http/request.h"
#include "text/error.h"

namespace server {

inline constexpr std::string_view kFromAnotherSite =
    "refused: the request comes from another site";
inline constexpr std::string_view kNotClicked =
    "not deleted: a delete link followed without a click; delete with POST or DELETE, or with "
    "the page's button";

// An upload may not come from another site (Sec-Fetch-Site "cross-site" or "same-site").
folio::Status mayUpload(const http::Request& r);

// A delete may not come from another site either, and one asked for with GET or HEAD only
// when the browser marks a user's click or typed address (Sec-Fetch-User "?1"). Other methods
// come from scripts, not from following links.
folio::Status mayDelete(const http::Request& r);

}  // namespace server
