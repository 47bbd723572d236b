#pragma once
// The one decision of the Content-Type that a reply of the static file handler carries.
#include <functional>
#include <string>
#include <string_view>

#include "http/response_writer.h"

namespace http {

// The type of a file's reply, set in w's headers and returned. In order of precedence:
// 1. a type that a stage set before (a media row) stays;
// 2. the compressor's placeholder counts as no type at all;
// 3. the extension table, by the file name;
// 4. the type sniffed from the file's first bytes (sniff is only called here).
std::string decideContentType(ResponseWriter& w, std::string_view fileName,
                              const std::function<std::string_view()>& sniff);

// For a reply without content (a redirect): steps 1 and 2 only, so that a stage's type stays
// and the placeholder goes, as without compression.
void keepOnlyStageType(ResponseWriter& w);

}  // namespace http
