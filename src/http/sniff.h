#pragma once
// Content sniffing: the content type of a body judged from its first bytes.
#include <cstddef>
#include <string_view>

namespace http {

// Bytes the sniffing algorithm looks at; what follows them never changes its answer.
inline constexpr size_t kSniffLength = 512;

// The MIME-sniffing algorithm over at most the first 512 bytes of data: "text/html;
// charset=utf-8", "text/plain; charset=utf-8", image, audio, video, font and archive types, and
// "application/octet-stream" when nothing matches. The answer is a constant of the table.
std::string_view detectContentType(std::string_view data);

}  // namespace http
