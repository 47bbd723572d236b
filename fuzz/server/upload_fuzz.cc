// upload and del, with the multipart reader, against a temporary tree: whatever the request
// path, Content-Type and body, nothing outside the root changes, the root stays, a failed
// upload leaves the tree as it was and a successful one adds exactly one file, and no
// descriptor or temporary file is left.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "http/recorder.h"
#include "server/tree_ops.h"
#include "support/checks.h"
#include "support/descriptors.h"
#include "support/string_body.h"
#include "support/temp_tree.h"
#include "text/path.h"

namespace fs = std::filesystem;

namespace {

using support::check;
using support::countEntries;

// The root directory below a base whose other entries no request may change.
std::optional<support::TempTree> base;
std::string root, tmp;

std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(it->path().string() + (it->is_directory(ec) ? "/" : ""));
  return out;
}

void makeTree() {
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root + "/sub/deep");
  std::ofstream(root + "/a.txt") << "a\n";
  std::ofstream(root + "/sub/b.txt") << "b\n";
}

std::set<std::string> outside;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base.emplace("fuzz-upload");
  root = base->path("pub");
  tmp = base->path("tmp");
  base->dir("tmp");
  base->dir("pub-secret");
  base->file("pub-secret/keep.txt", "keep\n");
  base->file("keep.txt", "keep\n");
  setenv("TMPDIR", tmp.c_str(), 1);
  makeTree();
  outside = tree(base->root());
  for (auto it = outside.begin(); it != outside.end();)
    it = it->rfind(root, 0) == 0 ? outside.erase(it) : std::next(it);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool deleting = data[0] & 1;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  // The router hands on rooted, clean paths only (a final "/" kept).
  std::string dir = text::cleanPath("/" + std::string(in.substr(0, nl)));
  in.remove_prefix(nl + 1);
  std::string contentType;
  if (!deleting) {
    nl = in.find('\n');
    if (nl == std::string_view::npos) return 0;
    contentType = in.substr(0, nl);
    in.remove_prefix(nl + 1);
  }

  const auto before = tree(root);
  const int fdsBefore = support::openDescriptors();
  http::Request req;
  req.method = "POST";  // a GET deletes only with the headers of a click
  req.url.path = (dir == "/" ? "" : dir) + (deleting ? "/__delete__" : "/__upload__");
  req.header.set("Content-Type", contentType);
  support::StringBody body{std::string(in)};
  req.body = &body;
  req.contentLength = static_cast<int64_t>(in.size());
  http::Recorder rec;
  folio::Status err = deleting ? server::del(root, rec, req) : server::upload(root, rec, req);

  auto outsideNow = tree(base->root());
  for (auto it = outsideNow.begin(); it != outsideNow.end();)
    it = it->rfind(root, 0) == 0 ? outsideNow.erase(it) : std::next(it);
  check(outsideNow == outside);
  check(fs::is_directory(root));
  check(countEntries(tmp.c_str()) == 2);
  check(support::openDescriptors() == fdsBefore);

  const auto after = tree(root);
  if (err) {
    check(rec.body().empty() && !rec.header().has("Location"));
    check(after == before);
  } else {
    check(rec.status() == 303 && rec.header().has("Location"));
    if (!deleting) {
      std::set<std::string> added;
      std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                          std::inserter(added, added.end()));
      check(added.size() == 1 && before.size() + 1 == after.size());
      check(added.begin()->back() != '/');
    } else {
      check(after.size() < before.size());
    }
  }
  if (after != tree(root) || !err) makeTree();
  return 0;
}
