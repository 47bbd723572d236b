#pragma once
// Media type and disposition values ("multipart/form-data; boundary=x"), as the form reader
// needs them.
#include <map>
#include <string>
#include <string_view>

#include "text/error.h"

namespace http {

// A media type or disposition value: the lower-cased "type/subtype" (or disposition token) and
// its parameters, names lower-cased, quoted values unquoted, RFC 2231 "name*" forms decoded
// (UTF-8 and US-ASCII).
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
folio::Result<MediaType> parseMediaType(std::string_view v);

// A byte of a MIME token: printable ASCII other than space and the tspecials.
bool isMimeTokenByte(unsigned char c);

}  // namespace http
