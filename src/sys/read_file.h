#pragma once
// Reading a whole file into memory, with the caller's bound on its size.
#include <cstddef>
#include <limits>
#include <string>

#include "sys/fd.h"
#include "text/error.h"

namespace sys {

// No bound: for files whose size the caller has already limited or need not.
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The rest of the open file fd up to its end or most bytes, whichever comes first; path names
// the file in errors ("read x: ..."), sizeHint reserves room up front.
folio::Result<std::string> readUpTo(const Fd& fd, const std::string& path, std::size_t most,
                                    std::size_t sizeHint = 0);

// The whole file at path, or the error naming the failed step and the path ("open", "stat",
// "read"); a directory fails as "read x: is a directory", a NUL byte in the path as
// "open x: invalid argument" (the system call would cut the name short and open another).
// More than limit bytes fail as "read x: file larger than N bytes".
folio::Result<std::string> readWholeFile(const std::string& path, std::size_t limit);

}  // namespace sys
