#pragma once
// The configuration library: typed settings collected in an ordered set and filled once
// from defaults, configuration files, the environment and the command line.
#include "args/any.h"
#include "args/arg.h"
#include "args/argset.h"
#include "args/duration.h"
#include "args/time.h"
#include "args/type.h"
