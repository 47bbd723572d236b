#include "server/mdpage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "http/replies.h"
#include "md/render.h"
#include "server/paths.h"
#include "sys/errno_text.h"
#include "sys/fd.h"
#include "sys/read_file.h"
#include "text/error.h"
#include "text/path.h"
#include "text/quote.h"
#include "text/search.h"
#include "work/budgets.h"
#include "work/limits.h"
#include "work/offload.h"

namespace server {
namespace {

constexpr std::string_view kNav = "<nav>";
constexpr std::string_view kTocNav = "<nav class=\"toc\">";

// An open Markdown file and its size, so that the size can decide where it is converted.
struct MarkdownFile {
  sys::Fd fd;
  int64_t size = 0;      // 0 when the file system does not tell
  bool special = false;  // a FIFO, device or socket: no document to read
};

folio::Result<MarkdownFile> openMarkdown(const std::string& path) {
  // A NUL byte would cut the name short in the system call and name another file.
  if (path.find('\0') != std::string::npos) return sys::pathError("open", path, EINVAL);
  // Non-blocking, so that a FIFO named like a document cannot hold the thread in open.
  MarkdownFile file{sys::Fd::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK)};
  if (!file.fd.valid()) return sys::pathError("open", path, errno);
  struct stat st;
  if (::fstat(file.fd.get(), &st) != 0) return file;
  if (S_ISREG(st.st_mode)) file.size = st.st_size;
  file.special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  return file;
}

// The document read and converted; the input is gone when this returns. No more is read than
// the size the file had when opened, so that a file that grows meanwhile cannot take more
// memory than its conversion was given.
folio::Result<std::string> convert(const MarkdownFile& file, const std::string& path) {
  const size_t size = static_cast<size_t>(file.size);
  auto content = sys::readUpTo(file.fd, path, size > 0 ? size : sys::kNoLimit, size);
  if (!content) return content.error();
  return md::RenderMarkdown(*content);
}

// Writes the page; the fragment goes out as it is, in the pieces around its "<nav>" tags,
// so that a large document is never copied once more.
void writePage(http::ResponseWriter& w, const std::string& prefix, std::string_view html) {
  w.write(prefix);
  // Not find: HTML holds a "<" every few bytes, and find stops at each of them.
  for (size_t at; (at = text::findText(html, kNav)) != std::string_view::npos;) {
    if (at > 0) w.write(html.substr(0, at));
    w.write(kTocNav);
    html.remove_prefix(at + kNav.size());
  }
  w.write(html);
  w.write("\n</div>");
}

}  // namespace

http::Handler withMD(RootDir root, bool enabled, std::string mdCss, std::string mdClass,
                     http::Handler next) {
  // What precedes every document is fixed when the chain is built.
  std::string prefix = mdCss + "\n<div class=" + text::quote(mdClass) + ">";
  return [root = std::move(root), enabled, prefix = std::move(prefix),
          next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const std::string dir = root();
    const std::string real = toRealPath(dir, r.url.path);
    if (!enabled || text::extension(real) != ".md" || isDir(dir, r)) {
      next(w, r);
      return;
    }
    auto file = openMarkdown(real);
    if (!file) {
      http::error(w, file.error().message, 500);
      return;
    }
    if (file->special) {  // answered as the file handler answers any such file
      next(w, r);
      return;
    }
    // A small document converts at once; a larger one waits for its share of the Markdown
    // budget and converts on a worker, while this request's I/O thread serves others.
    work::Lease memory;
    folio::Result<std::string> html = folio::Error{};
    if (file->size <= work::kInlineMarkdownBytes) {
      html = convert(*file, real);
    } else {
      memory = work::reserve(work::markdownMemory(), work::markdownPeak(file->size), r.yield);
      html = work::offload(r.yield, [&] { return convert(*file, real); });
    }
    if (!html) {
      http::error(w, html.error().message, 500);
      return;
    }
    // While the page is written only the output is still held.
    memory.shrink(memory.amount() - static_cast<int64_t>(html->size()));
    // Without a charset browsers read the page as windows-1252 and garble non-ASCII text.
    w.header().set("Content-Type", "text/html; charset=utf-8");
    writePage(w, prefix, *html);
  };
}

}  // namespace server
