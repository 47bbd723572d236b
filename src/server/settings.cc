#include "server/settings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace server {

std::shared_ptr<args::ArgSet> fs;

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

namespace {

// The system's reason text the way the program's messages show it ("no such file or
// directory"): the C library's description with a lower-case first letter.
std::string reasonText(int err) {
  const char* desc = ::strerrordesc_np(err);
  std::string text = desc ? desc : fmt::format("errno {}", err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Reads a whole file as bytes; the error names the failed step and the path.
folio::Result<std::string> readWholeFile(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return folio::Error{fmt::format("open {}: invalid argument", path)};
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return folio::Error{fmt::format("open {}: {}", path, reasonText(errno))};
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return folio::Error{fmt::format("read {}: {}", path, reasonText(err))};
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

folio::Result<std::string> composeMdCss(const std::string& cssPath, std::string_view mdClass) {
  if (cssPath.empty()) return std::string();
  auto css = readWholeFile(cssPath);
  if (!css) return css.error();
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
