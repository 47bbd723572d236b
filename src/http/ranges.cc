/*
 * Turns a Range header into byte ranges clamped to a resource's size, and builds the text that
 * frames them in a multipart reply. parseRange splits the list and has parseOne resolve each spec;
 * the resulting ranges then feed the part heads and the length sum. One random boundary, drawn
 * when a ByteRangesBody is constructed, is shared by its heads and its closing line, so measured
 * and written text agree.
 */
#include "http/ranges.h"
#include "text/trim.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <random>

namespace http {
namespace {

// What a range header may hold around its specs: blanks and line ends.
constexpr std::string_view kRangeBlanks = " \t\r\n";

// A decimal integer with an optional sign, as strconv would take it; nullopt on overflow or
// any other byte.
std::optional<int64_t> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, so v never passes the int64_t maximum and negating it below
    // cannot overflow.
    if (v > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// One range spec; nullopt for a malformed one, a zero-length range for one that misses.
std::optional<ByteRange> parseOne(std::string_view spec, int64_t size) {
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first = text::trim(spec.substr(0, dash), kRangeBlanks), last = text::trim(spec.substr(dash + 1), kRangeBlanks);
  if (first.empty()) {
    // "-n": the last n bytes
    if (last.empty() || last[0] == '-') return std::nullopt;
    auto n = parseInt(last);
    if (!n || *n < 0) return std::nullopt;
    // A suffix longer than the resource means all of it: "-700" of 500 bytes gives start 0, length
    // 500. "-0" gives length 0, which parseRange counts as a miss.
    int64_t start = size - std::min(*n, size);
    return ByteRange{start, size - start};
  }
  auto start = parseInt(first);
  if (!start || *start < 0) return std::nullopt;
  // Decided before the end is parsed, so with size 500 "900-x" is a miss, not malformed.
  if (*start >= size) return ByteRange{size, 0};
  if (last.empty()) return ByteRange{*start, size - *start};
  auto end = parseInt(last);
  if (!end || *start > *end) return std::nullopt;
  // The end is inclusive: "490-600" of 500 bytes stops at 499 and has length 10.
  int64_t stop = std::min(*end, size - 1);
  return ByteRange{*start, stop - *start + 1};
}

std::string randomBoundary() {
  unsigned char bytes[30];
  size_t got = 0;
  while (got < sizeof bytes) {
    // May return fewer bytes than asked or be interrupted; the loop continues from got.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      std::random_device device;  // no getrandom(2): the library's own source
      for (; got < sizeof bytes; ++got) bytes[got] = static_cast<unsigned char>(device());
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

}  // namespace

std::string ByteRange::contentRange(int64_t size) const {
  // Needs length of at least 1, as the last position is inclusive: start 0, length 500 of 1000
  // gives "bytes 0-499/1000".
  return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
}

RangeSpec parseRange(std::string_view header, int64_t size) {
  RangeSpec out;
  if (header.empty()) return out;
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return {RangeError::Invalid, {}};
  std::string_view list = header.substr(kUnit.size());
  bool missed = false;
  while (true) {
    size_t comma = list.find(',');
    std::string_view spec = text::trim(list.substr(0, comma), kRangeBlanks);
    // Empty list elements are skipped, so "bytes=," yields no ranges and no error, like an empty
    // header.
    if (!spec.empty()) {
      auto r = parseOne(spec, size);
      if (!r) return {RangeError::Invalid, {}};
      if (r->length == 0) {
        missed = true;
      } else {
        out.ranges.push_back(*r);
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // One range that overlaps is enough: misses beside it are dropped silently.
  if (missed && out.ranges.empty()) out.error = RangeError::NoOverlap;
  return out;
}

int64_t sumRangesSize(const std::vector<ByteRange>& ranges) {
  int64_t sum = 0;
  // Overlapping ranges are not merged, so the sum can exceed the resource: "0-,0-" of 500 bytes
  // gives 1000.
  for (const auto& r : ranges) sum += r.length;
  return sum;
}

ByteRangesBody::ByteRangesBody(std::string contentType, int64_t size)
    : boundary_(randomBoundary()), contentType_(std::move(contentType)), size_(size) {}

std::string ByteRangesBody::partHead(const ByteRange& r, bool first) const {
  return fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n", first ? "" : "\r\n",
                     boundary_, r.contentRange(size_), contentType_);
}

std::string ByteRangesBody::closing() const {
  return fmt::format("\r\n--{}--\r\n", boundary_);
}

int64_t ByteRangesBody::length(const std::vector<ByteRange>& ranges) const {
  int64_t total = static_cast<int64_t>(closing().size());
  // Measures the real heads, so the first flag must be used the same way when writing: every later
  // head starts with an extra CRLF.
  for (size_t i = 0; i < ranges.size(); ++i)
    total += static_cast<int64_t>(partHead(ranges[i], i == 0).size()) + ranges[i].length;
  return total;
}

}  // namespace http
