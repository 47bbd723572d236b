#pragma once
// The program's settings, parsed afresh with the root directory a test or fuzz run serves.
#include <string>

#include "server/settings.h"

namespace support {

// Makes server::fs anew with the program's settings and sets "d" to root.
inline void useRoot(const std::string& root) {
  server::fs = args::NewArgSet({}, {"folio-test"});
  server::declareSettings(*server::fs);
  if (server::fs->Parse()) return;
  server::fs->Get("d")->Set(args::Any(root));
}

}  // namespace support
