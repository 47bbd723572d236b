#pragma once
// HTML escaping and percent-encoding of URL paths.
#include <string>
#include <string_view>

#include "text/error.h"

namespace text {

// Escapes the five HTML-special bytes: & < > " ' as &amp; &lt; &gt; &#34; &#39;.
std::string htmlEscape(std::string_view s);
void appendHtmlEscaped(std::string& out, std::string_view s);

// Percent-encodes s as a URL path: every byte but letters, digits and - . _ ~ $ & + , / : ; = @
// becomes "%" and two upper-case hex digits.
std::string escapePath(std::string_view s);
void appendEscapedPath(std::string& out, std::string_view s);
// True when escapePath would return s as it is (so s holds no "%" either).
bool keepsAsPath(std::string_view s);

// Writes every byte of 0x80 or above as "%" and two lower-case hex digits (Location headers).
std::string hexEscapeNonAscii(std::string_view s);

// Resolves percent escapes in a URL path ("+" stays "+"). A "%" not followed by two hex digits
// gives the error: invalid URL escape "%zz" (the "%" and up to two following bytes).
folio::Result<std::string> unescapePath(std::string_view s);

}  // namespace text
