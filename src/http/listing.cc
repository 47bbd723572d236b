#include "http/listing.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "sys/errno_text.h"
#include "text/escape.h"

namespace http {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Names are kept in one buffer; an entry is its slice of it, with its first eight bytes as
// a big-endian number so that most comparisons while sorting need no memcmp.
struct Entry {
  uint64_t key;
  uint32_t offset;
  uint32_t length;
  bool isDir;
};

// Names hold no NUL, so the zero padding of a short name sorts it before its extensions.
uint64_t sortKey(std::string_view name) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i)
    key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return key;
}

// Whether the entry is a directory itself: its d_type when the file system gives one, else
// lstat. A name that vanished meanwhile is skipped (nullopt with err 0).
std::optional<bool> entryIsDir(DIR* dir, const dirent* e, int& err) {
  err = 0;
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) err = errno;
  return std::nullopt;
}

}  // namespace

void appendEntryLine(std::string& out, std::string_view name) {
  out += "<a href=\"";
  if (name == "*") {
    out += '*';
  } else {
    // A reference whose first element holds ":" would read as a scheme: "./" goes in front.
    size_t start = out.size();
    text::appendEscapedPath(out, name);
    std::string_view ref(out.data() + start, out.size() - start);
    if (ref.substr(0, ref.find('/')).find(':') != std::string_view::npos) out.insert(start, "./");
    // The browser decodes character references in the attribute: a name that spells one
    // ("&colon;") must not turn into that character, so every "&" is written as "&amp;".
    for (size_t at = out.find('&', start); at != std::string::npos; at = out.find('&', at + 1))
      out.insert(at + 1, "amp;");
  }
  out += "\">";
  text::appendHtmlEscaped(out, name);
  out += "</a>\n";
}

folio::Result<std::string> readListing(sys::Fd fd, const std::string& path) {
  DirPtr dir(::fdopendir(fd.get()));
  if (!dir) return sys::pathError("fdopendir", path, errno);
  fd.release();

  std::string names;
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return sys::pathError("readdirent", path, errno);
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    int err = 0;
    auto isDir = entryIsDir(dir.get(), e, err);
    if (err != 0) return sys::pathError("lstat", path + "/" + std::string(name), err);
    if (!isDir) continue;
    entries.push_back({sortKey(name), static_cast<uint32_t>(names.size()),
                       static_cast<uint32_t>(name.size()), *isDir});
    names.append(name);
  }

  auto nameOf = [&names](const Entry& e) {
    return std::string_view(names).substr(e.offset, e.length);
  };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    return nameOf(a).substr(8) <
           nameOf(b).substr(8);  // equal keys: both names are 8 bytes or longer
  });

  std::string out;
  out.reserve(16 + entries.size() * 24 + names.size() * 2);
  out += "<pre>\n";
  std::string name;
  for (const Entry& e : entries) {
    name.assign(nameOf(e));
    if (e.isDir) name += '/';
    appendEntryLine(out, name);
  }
  out += "</pre>\n";
  return out;
}

}  // namespace http
