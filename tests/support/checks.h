#pragma once
// What the fuzz targets check with: a failed check aborts, so that the fuzzer keeps the input;
// and the count of a directory's entries, to see that no file is left.
#include <dirent.h>

#include <cstdlib>

namespace support {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// The entries of dir, "." and ".." included; 0 when it cannot be read.
inline int countEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace support
