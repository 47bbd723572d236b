#pragma once
// HTTP dates: the one format the server writes and the three forms it accepts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Seconds since 1970-01-01 00:00:00 UTC as an IMF-fixdate: "Thu, 04 Mar 2021 05:06:07 GMT".
std::string formatHttpDate(int64_t unixSeconds);

// Reads an IMF-fixdate ("Thu, 04 Mar 2021 05:06:07 GMT"), an RFC 850 date ("Thursday,
// 04-Mar-21 05:06:07 GMT") or an asctime date ("Thu Mar  4 05:06:07 2021") into seconds since
// the epoch. Names match in any letter case; the week day is not checked against the date; a
// date that does not exist (31 Feb) or any text after it gives nullopt.
std::optional<int64_t> parseHttpDate(std::string_view text);

}  // namespace http
