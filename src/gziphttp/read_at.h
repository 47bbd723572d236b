#pragma once
// Reading a file region whole, for bodies sent from files.
#include <sys/types.h>

#include <cstddef>

#include "text/error.h"

namespace gziphttp {

// Reads n bytes of fd at offset into to, fewer where the file ends first; gives how many.
folio::Result<size_t> readAt(int fd, off_t offset, unsigned char* to, size_t n);

}  // namespace gziphttp
