#pragma once
// An open file with a given content and no name, for handlers and writers that send from a
// descriptor.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace support {

class TempFile {
 public:
  explicit TempFile(std::string content) : content_(std::move(content)) {
    char name[] = "/tmp/folio-test-file-XXXXXX";
    fd_ = ::mkstemp(name);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
    ::unlink(name);
    for (size_t at = 0; at < content_.size();) {
      ssize_t n = ::write(fd_, content_.data() + at, content_.size() - at);
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "write");
      at += static_cast<size_t>(n);
    }
  }
  ~TempFile() { ::close(fd_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& content() const { return content_; }

 private:
  std::string content_;
  int fd_ = -1;
};

}  // namespace support
