#include "work/budgets.h"

#include <malloc.h>

#include "work/limits.h"
#include "work/pool.h"

namespace work {
namespace {

// After a burst the freed memory sits in the allocator's arenas; a trim on a worker gives
// it back to the system without pausing an I/O thread.
void giveBackAfterBurst(int64_t peak) {
  if (peak >= kTrimAfterBurst) shared().post([] { malloc_trim(0); });
}

}  // namespace

Budget& formMemory() {
  // Never destroyed, like the pool: leases may end in jobs that outlive other statics.
  static Budget* budget = new Budget(kFormMemory, giveBackAfterBurst);
  return *budget;
}

Budget& markdownMemory() {
  static Budget* budget = new Budget(kMarkdownMemory, giveBackAfterBurst);
  return *budget;
}

}  // namespace work
