#pragma once
// The texts of system errors as folio's messages show them.
#include <string>
#include <string_view>

#include "text/error.h"

namespace sys {

// The reason text of a system error as the system shows it in messages: the C library's
// description with a lower-case first letter ("no such file or directory").
std::string errnoText(int err);

// The error of system call op on path, as the system shows it ("open public/x: no such file
// or directory"), with errno err as its code.
folio::Error pathError(std::string_view op, std::string_view path, int err);

// The error of system call op on a descriptor, in the C library's own words ("read: Broken
// pipe"), with errno err as its code.
folio::Error callError(std::string_view op, int err);

}  // namespace sys
