#pragma once
// What the files of the multipart reader share and nothing else uses: the memory a form
// holds, and writing a part's bytes to its temporary file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/multipart.h"
#include "text/error.h"
#include "work/budget.h"
#include "work/limits.h"

namespace http {

// What the form being read holds in memory: a small allowance of its own, the rest taken from
// the process's budget as the bytes arrive, so that many forms at once stay within it.
class MultipartReader::FormMemory {
 public:
  explicit FormMemory(work::Budget& budget) : lease_(budget) {}

  // Counts n more bytes; false, with nothing counted, when the budget has no room for them.
  bool take(int64_t n) {
    int64_t need = beyondAllowance(held_ + n) - beyondAllowance(held_);
    if (need > 0 && !lease_.tryGrow(need)) return false;
    held_ += n;
    return true;
  }
  void give(int64_t n) {
    n = std::clamp<int64_t>(n, 0, held_);
    lease_.shrink(beyondAllowance(held_) - beyondAllowance(held_ - n));
    held_ -= n;
  }
  // The share, for the form that keeps what it covers.
  work::Lease release() { return std::move(lease_); }

 private:
  static int64_t beyondAllowance(int64_t held) {
    return std::max<int64_t>(held - work::kFormAllowance, 0);
  }

  work::Lease lease_;
  int64_t held_ = 0;
};

// Writes all of data to fd; errors name path ("write " + path + ": " + reason).
folio::Status writeAll(int fd, std::string_view data, const std::string& path);

}  // namespace http
