// The status that names a failure of an upload or a delete, one row per kind of failure.
#include "http/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "text/error.h"

namespace {

TEST(StatusForError, NamesTheFailure) {
  auto sys = [](int err) { return std::error_code(err, std::generic_category()); };
  struct Case {
    const char* what;
    std::error_code code;
    int status;
  };
  const Case cases[] = {
      {"already exists", folio::Errc::alreadyExists, 409},
      {"a name taken, from the system", sys(EEXIST), 409},
      {"a directory in the way", sys(EISDIR), 409},
      {"missing file or directory", sys(ENOENT), 404},
      {"not a directory on the way", sys(ENOTDIR), 404},
      {"permission denied", sys(EACCES), 403},
      {"operation not permitted", sys(EPERM), 403},
      {"read-only file system", sys(EROFS), 403},
      {"refused", folio::Errc::refused, 403},
      {"malformed request", folio::Errc::badRequest, 400},
      {"name too long", sys(ENAMETOOLONG), 400},
      {"too large", folio::Errc::tooLarge, 413},
      {"full disk", sys(ENOSPC), 507},
      {"quota", sys(EDQUOT), 507},
      {"an input/output error", sys(EIO), 500},
      {"no code", std::error_code(), 500},
      {"the system category", std::error_code(ENOENT, std::system_category()), 404},
      {"another category", std::make_error_code(std::future_errc::no_state), 500},
  };
  for (const Case& c : cases) EXPECT_EQ(http::statusForError(c.code), c.status) << c.what;
}

}  // namespace
