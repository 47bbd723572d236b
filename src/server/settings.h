#pragma once
// The program's settings: their declaration and the values derived from them once at start.
#include <string>
#include <string_view>

#include "args/args.h"
#include "text/error.h"

namespace server {

// Appends the seven settings to set, in their fixed order (the order the usage lists them by
// key is the flag parser's own).
void declareSettings(args::ArgSet& set);

// The port as the listen address takes it: one leading ":" is removed, no more, so that
// ":9000" and "9000" mean the same and "::9000" stays a (failing) port text.
std::string portFromSetting(std::string_view p);

// The CSS block written at the top of every Markdown page: empty when cssPath is empty,
// otherwise a line feed and a style element holding the four fixed rules for the class and
// then the bytes of the file cssPath names. Fails with the read error, which names the path.
folio::Result<std::string> composeMdCss(const std::string& cssPath, std::string_view mdClass);

}  // namespace server
