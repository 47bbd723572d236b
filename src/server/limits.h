#pragma once
// The program's own bounds on what a request may make it do, each with its reason.
#include <cstdint>

namespace server::limits {

// An upload's file content up to this size is kept in memory; beyond it the part goes to a
// temporary file (the process-wide budget in work/limits.h may send it there sooner).
inline constexpr int64_t kUploadMemory = int64_t{100} << 20;

// When the first reading of an upload's form fails, what is left of the body is read once
// more as a form of its own, with the memory an ordinary form reader is given.
inline constexpr int64_t kSecondReadingMemory = int64_t{32} << 20;

}  // namespace server::limits
