#pragma once
// The %q form: a text as a double-quoted literal with backslash escapes.
#include <string>
#include <string_view>

namespace text {

// Writes s between double quotes: a backslash before every '"' and '\\'; \a \b \f \n \r \t \v
// for those controls; other controls and bytes that are not valid UTF-8 as \xHH; other
// non-printable characters as \uHHHH or \UHHHHHHHH (lower-case hex); printable characters,
// non-ASCII ones included, unchanged.
std::string quote(std::string_view s);

// Appends quote(s) to out.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace text
