#pragma once
// Descriptor counts and a scarce descriptor table, for the tests of what a process does when
// it runs out of descriptors.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "support/checks.h"

namespace support {

inline int openDescriptors() {
  return countEntries("/proc/self/fd");
}

// While it lives, only `room` more descriptors can be opened: every free number below the
// highest one in use is taken (so that new descriptors come from above it), and the soft
// limit stops `room` numbers above. Everything is given back by restore() or on destruction.
class ScarceDescriptors {
 public:
  explicit ScarceDescriptors(int room) {
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) {
      restored_ = true;  // nothing to give back
      return;
    }
    int highest = 0;
    for (int fd = 0; fd < 65536; ++fd)
      if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    for (int fd = 0; fd < highest; ++fd)
      if (::fcntl(fd, F_GETFD) == -1) fillers_.push_back(::open("/dev/null", O_RDONLY));
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(highest + 1 + room);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~ScarceDescriptors() { restore(); }
  ScarceDescriptors(const ScarceDescriptors&) = delete;
  ScarceDescriptors& operator=(const ScarceDescriptors&) = delete;

  // The limit was read and lowered.
  bool ok() const { return ok_; }

  void restore() {
    if (restored_) return;
    restored_ = true;
    ::setrlimit(RLIMIT_NOFILE, &old_);
    for (int fd : fillers_) ::close(fd);
  }

 private:
  rlimit old_{};
  std::vector<int> fillers_;
  bool ok_ = false;
  bool restored_ = false;
};

}  // namespace support
