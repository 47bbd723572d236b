#include "server/mdpage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  auto fail = [&](std::string_view op, int err) {
    return folio::Error{std::string(op) + " " + path + ": " + http::errnoText(err)};
  };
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

// The page in one buffer: the fragment is copied once, its "<nav>" tags widened on the way.
std::string composePage(const std::string& mdCss, const std::string& divOpen,
                        std::string_view html) {
  std::string page;
  page.reserve(mdCss.size() + divOpen.size() + html.size() + 64);
  page += mdCss;
  page += '\n';
  page += divOpen;
  for (size_t at; (at = html.find(kNav)) != std::string_view::npos;) {
    page += html.substr(0, at);
    page += kTocNav;
    html.remove_prefix(at + kNav.size());
  }
  page += html;
  page += "\n</div>";
  return page;
}

}  // namespace

http::Handler withMD(bool enabled, std::string mdCss, std::string mdClass, http::Handler foo) {
  std::string divOpen = "<div class=" + text::quote(mdClass) + ">";
  return [enabled, mdCss = std::move(mdCss), divOpen = std::move(divOpen), foo = std::move(foo)](
             http::ResponseWriter& w, http::Request& r) {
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
    w.write(composePage(mdCss, divOpen, md::RenderMarkdown(*content)));
  };
}

}  // namespace server
