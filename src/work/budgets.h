#pragma once
// The process's memory budgets (their sizes and reasons in work/limits.h).
#include "work/budget.h"

namespace work {

// In-memory form data of all uploads.
Budget& formMemory();
// Markdown conversions.
Budget& markdownMemory();

}  // namespace work
