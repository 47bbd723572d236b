#include "server/paths.h"

#include <sys/stat.h>

#include "text/path.h"

namespace server {

namespace {

// stat(2) following links. A path holding a NUL byte would be cut short by the system call
// and name some other file, so it never names anything.
bool statFollow(const std::string& path, struct stat& st) {
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string RootDir::operator()() const {
  if (!settings_) return fixed_;
  auto d = settings_->Get("d");
  return d ? d->GetString() : std::string();
}

std::string toRealPath(std::string_view rootDir, std::string_view p) {
  std::string root = text::cleanPath(rootDir);
  std::string rooted;
  rooted.reserve(p.size() + 1);
  if (p.empty() || p.front() != '/') rooted.push_back('/');
  rooted.append(p);
  // The same as cleaning root + "/" + the cleaned path, which starts with its own "/".
  std::string joined = std::move(root);
  joined += text::cleanPath(std::move(rooted));
  return text::cleanPath(std::move(joined));
}

bool isDir(std::string_view root, const http::Request& r) {
  std::string real = toRealPath(root, r.url.path);
  struct stat st;
  if (!statFollow(real, st) || !S_ISDIR(st.st_mode)) return false;
  return !statFollow(real + "/index.html", st);
}

bool getsDirectoryPage(std::string_view root, const http::Request& r) {
  const std::string& path = r.url.path;
  return (path.empty() || path.back() == '/') && isDir(root, r);
}

bool isUploaded(const http::Request& r) {
  return text::baseName(r.url.path) == "__upload__";
}

bool isDeleted(const http::Request& r) {
  return text::baseName(r.url.path) == "__delete__";
}

}  // namespace server
