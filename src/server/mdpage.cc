#include "server/mdpage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "http/fd.h"
#include "http/replies.h"
#include "md/render.h"
#include "server/paths.h"
#include "text/error.h"
#include "text/quote.h"

namespace server {
namespace {

constexpr std::string_view kNav = "<nav>";
constexpr std::string_view kTocNav = "<nav class=\"toc\">";

// The extension is what follows the last "." after the last "/"; only ".md" itself counts.
bool isMarkdownPath(std::string_view real) {
  size_t dot = real.rfind('.');
  size_t slash = real.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return false;
  return real.substr(dot) == ".md";
}

folio::Result<std::string> readWholeFile(const std::string& path) {
  auto fail = [&](std::string_view op, int err) { return http::pathError(op, path, err); };
  // A NUL byte would cut the name short in the system call and name another file.
  if (path.find('\0') != std::string::npos) return fail("open", EINVAL);
  http::Fd fd = http::Fd::open(path.c_str(), O_RDONLY);
  if (!fd.valid()) return fail("open", errno);
  std::string content;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
    content.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  while (true) {
    ssize_t n = http::retryOnEintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) return fail("read", errno);
    if (n == 0) return content;
    content.append(buf, static_cast<size_t>(n));
  }
}

// Writes the page; the fragment goes out as it is, in the pieces around its "<nav>" tags,
// so that a large document is never copied once more.
void writePage(http::ResponseWriter& w, const std::string& prefix, std::string_view html) {
  w.write(prefix);
  // memmem, not find: HTML holds a "<" every few bytes, and find stops at each of them.
  while (const void* hit = ::memmem(html.data(), html.size(), kNav.data(), kNav.size())) {
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - html.data());
    if (at > 0) w.write(html.substr(0, at));
    w.write(kTocNav);
    html.remove_prefix(at + kNav.size());
  }
  w.write(html);
  w.write("\n</div>");
}

}  // namespace

http::Handler withMD(bool enabled, std::string mdCss, std::string mdClass, http::Handler foo) {
  // What precedes every document is fixed when the chain is built.
  std::string prefix = mdCss + "\n<div class=" + text::quote(mdClass) + ">";
  return [enabled, prefix = std::move(prefix), foo = std::move(foo)](http::ResponseWriter& w,
                                                                     http::Request& r) {
    const std::string real = toRealPath(r.url.path);
    if (!enabled || !isMarkdownPath(real) || isDir(r)) {
      foo(w, r);
      return;
    }
    auto content = readWholeFile(real);
    if (!content) {
      http::error(w, content.error().message, 500);
      return;
    }
    // Without a charset browsers read the page as windows-1252 and garble non-ASCII text.
    w.header().set("Content-Type", "text/html; charset=utf-8");
    writePage(w, prefix, md::RenderMarkdown(*content));
  };
}

}  // namespace server
