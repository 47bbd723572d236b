#pragma once
// A private directory for one test or fuzz run, removed with everything in it on every way
// out, and the few file operations the tests make in it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace support {

// The content of a file ("" when it cannot be read).
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a directory, sorted.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class TempTree {
 public:
  // A new directory below the system's temporary directory; prefix names the test in it.
  explicit TempTree(const std::string& prefix = "folio-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    root_ = tmpl;
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes a file below the root (its directory must exist); content as given, byte for byte.
  void file(const std::string& rel, const std::string& content = "") const {
    std::ofstream(path(rel), std::ios::binary) << content;
  }
  void dir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
  void link(const std::string& rel, const std::string& target) const {
    std::filesystem::create_symlink(target, path(rel));
  }
  std::string read(const std::string& rel) const { return readFile(path(rel)); }
  // What a test sees is left below the root, or in a directory below it.
  std::vector<std::string> names(const std::string& rel = "") const {
    return namesIn(rel.empty() ? root_ : path(rel));
  }

  // Gives every entry (links themselves included) and the root one modification time.
  void stamp(time_t when) const {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
      ::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, root_.c_str(), times, 0);
  }

 private:
  std::string root_;
};

}  // namespace support
