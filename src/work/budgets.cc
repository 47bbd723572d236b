#include "work/budgets.h"

#include "work/limits.h"

namespace work {

Budget& formMemory() {
  // Never destroyed, like the pool: leases may end in jobs that outlive other statics.
  static Budget* budget = new Budget(kFormMemory);
  return *budget;
}

Budget& markdownMemory() {
  static Budget* budget = new Budget(kMarkdownMemory);
  return *budget;
}

}  // namespace work
