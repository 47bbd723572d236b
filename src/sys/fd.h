#pragma once
// An owned file descriptor and the retry of system calls that a signal interrupts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sys {

// Repeats a system call for as long as a signal interrupts it.
template <class Call>
auto retryOnEintr(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// A file descriptor that is closed exactly once, on every way out of its scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  // open(2) with close-on-exec; an invalid Fd with errno set on failure.
  static Fd open(const char* path, int flags) {
    return Fd(retryOnEintr([&] { return ::open(path, flags | O_CLOEXEC); }));
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership, for APIs that take the descriptor over (fdopendir).
  int release() { return std::exchange(fd_, -1); }
  // Linux closes the descriptor even when close(2) is interrupted, so it is never retried.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace sys
