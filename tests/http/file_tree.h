#pragma once
// Test helpers for the file handling: a temporary tree and a request run into a recorder.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "http/recorder.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace filetest {

// The modification time every entry of a tree gets: 2021-03-04 05:06:07 UTC.
constexpr time_t kStamp = 1614834367;
constexpr const char* kStampText = "Thu, 04 Mar 2021 05:06:07 GMT";

// A directory below /tmp that is removed with everything in it at the end of the test.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "folio-files-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void file(const std::string& rel, const std::string& content) const {
    std::ofstream(path(rel), std::ios::binary) << content;
  }
  void dir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
  void link(const std::string& rel, const std::string& target) const {
    std::filesystem::create_symlink(target, path(rel));
  }
  // Gives every entry (links themselves included) the fixed modification time.
  void stamp() const {
    struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
      ::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, root_.c_str(), times, 0);
  }

 private:
  std::string root_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// A request as the router passes it on: path decoded, query apart.
inline http::Request request(std::string method, std::string path, std::string query = "",
                             const Fields& header = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = path + (query.empty() ? "" : "?" + query);
  r.url.path = std::move(path);
  r.url.rawQuery = std::move(query);
  for (const auto& [name, value] : header) r.header.add(name, value);
  return r;
}

inline http::Recorder run(const http::Handler& h, http::Request r) {
  http::Recorder rec;
  h(rec, r);
  return rec;
}

}  // namespace filetest
