#include "work/budgets.h"

#include <malloc.h>

#include "work/limits.h"
#include "work/pool.h"

namespace work {
namespace {

// Freed memory stays in the allocator's arenas (one per worker that converted a page, say)
// until a trim; after a large share or a burst of small ones, a trim on a worker gives it
// back to the system without pausing an I/O thread.
void giveBackAfterBurst(int64_t given, int64_t burst) {
  if (given >= kTrimAfterBurst || burst >= kTrimAfterBurst) shared().post([] { malloc_trim(0); });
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
