/*
 * Declares the settings with their defaults and derives two start-up values from setting texts:
 * the port, and the style block put before Markdown pages.
 */
#include "server/settings.h"

#include <fmt/format.h>

#include "sys/read_file.h"

namespace server {

void declareSettings(args::ArgSet& set) {
  using args::Type;
  set.Append(Type::String, "p", "port to serve", "8100");
  set.Append(Type::Bool, "md", "whether to render markdown as html", true);
  set.Append(Type::Bool, "ro", "read only mode", false);
  set.Append(Type::Bool, "https", "https only", false);
  set.Append(Type::String, "md-css", "css to load for md", "/dev/null");
  set.Append(Type::String, "md-class", "class to wrap md", "phb");
  set.Append(Type::String, "d", "static path to serve", "./public");
}

std::string portFromSetting(std::string_view p) {
  if (!p.empty() && p.front() == ':') p.remove_prefix(1);
  return std::string(p);
}

folio::Result<std::string> composeMdCss(const std::string& cssPath, std::string_view mdClass) {
  // An empty path drops the four fixed rules too, whereas the default /dev/null reads as an empty
  // file and keeps them.
  if (cssPath.empty()) return std::string();
  auto css = sys::readWholeFile(cssPath, sys::kNoLimit);
  if (!css) return css.error();
  // Doubled braces come out single; fmt does not scan inserted text, so braces in the CSS file
  // stay as they are.
  return fmt::format(
      "\n<style>\n"
      "body > div {{ margin: auto; overflow: auto; }}\n"
      ".{0} {{ width: auto !important; overflow: auto !important; background-repeat: repeat-x; }}\n"
      ".{0} hr+table {{ margin-top: 40px !important; }}\n"
      ".{0} nav {{ display: none; }}\n"
      "{1}</style>",
      mdClass, *css);
}

}  // namespace server
