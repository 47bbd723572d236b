#pragma once
// Gives the tests a parsed global argument set with the root directory they need.
#include <string>

#include "server/settings.h"

namespace server::testing {

// Makes fs anew with the program's settings and sets "d" to root.
inline void useRoot(const std::string& root) {
  fs = args::NewArgSet({}, {"folio-test"});
  declareSettings(*fs);
  if (fs->Parse()) return;
  fs->Get("d")->Set(args::Any(root));
}

}  // namespace server::testing
