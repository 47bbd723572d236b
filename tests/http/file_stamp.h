#pragma once
// The modification time the file handler's tests give every entry of their trees, and its
// text in a Last-Modified field.
#include <ctime>

namespace filetest {

// 2021-03-04 05:06:07 UTC.
constexpr time_t kStamp = 1614834367;
constexpr const char* kStampText = "Thu, 04 Mar 2021 05:06:07 GMT";

}  // namespace filetest
