#include "text/path.h"

#include <utility>

namespace text {

namespace {

// True when cleaning would return path as it is: no empty, "." or ".." element and no
// final "/" (most request paths, so they skip the element-by-element rebuild).
bool isClean(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/") return true;
  size_t i = path[0] == '/' ? 1 : 0;
  for (;;) {
    size_t end = path.find('/', i);
    std::string_view element = path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == std::string_view::npos) return true;
    i = end + 1;
  }
}

// The element-by-element rebuild, for a path that is not clean.
std::string rebuild(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out += '/';
  // Length of out that ".." may not remove: the root, or the leading run of ".." elements.
  size_t floor = out.size();
  size_t i = 0;
  const size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
    } else if (path[i] == '.' && (i + 1 == n || path[i + 1] == '/')) {
      ++i;
    } else if (path[i] == '.' && path[i + 1] == '.' && (i + 2 == n || path[i + 2] == '/')) {
      i += 2;
      if (out.size() > floor) {
        size_t cut = out.size() - 1;
        while (cut > floor && out[cut] != '/') --cut;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        floor = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      size_t end = path.find('/', i);
      if (end == std::string_view::npos) end = n;
      out.append(path, i, end - i);
      i = end;
    }
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace

std::string cleanPath(std::string&& path) {
  if (isClean(path)) return std::move(path);
  return rebuild(path);
}

std::string cleanPath(std::string_view path) {
  if (isClean(path)) return std::string(path);
  return rebuild(path);
}

std::string_view baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extension(std::string_view path) {
  size_t i = path.find_last_of("/.");
  if (i == std::string_view::npos || path[i] == '/') return {};
  return path.substr(i);
}

}  // namespace text
