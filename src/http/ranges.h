#pragma once
// Byte ranges: the Range header read against a size, and the multipart/byteranges framing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  // "bytes first-last/size"
  std::string contentRange(int64_t size) const;
};

// Why a Range header gives no ranges to serve.
enum class RangeError { None, Invalid, NoOverlap };

struct RangeSpec {
  RangeError error = RangeError::None;
  std::vector<ByteRange> ranges;  // empty without a header
};

// Reads "bytes=" and its comma-separated ranges ("a-b", "a-", "-n") against size. Ranges that
// begin at or after the end are dropped; when none is left of several that only did so, the
// answer is NoOverlap (416). A suffix of zero bytes selects nothing and counts the same way.
// Any malformed range, or another unit, is Invalid.
RangeSpec parseRange(std::string_view header, int64_t size);

// Total bytes the ranges select (overlaps counted twice).
int64_t sumRangesSize(const std::vector<ByteRange>& ranges);

// A multipart/byteranges body: a random boundary and the texts around each part, so that the
// file server sends the parts' bytes from the file between them.
class ByteRangesBody {
 public:
  ByteRangesBody(std::string contentType, int64_t size);
  const std::string& boundary() const { return boundary_; }
  // The head of one part: its boundary line (after the previous part's bytes unless first),
  // its Content-Range and Content-Type lines and the blank line.
  std::string partHead(const ByteRange& r, bool first) const;
  // The closing boundary line.
  std::string closing() const;
  // The whole body's length for these ranges.
  int64_t length(const std::vector<ByteRange>& ranges) const;

 private:
  std::string boundary_;
  std::string contentType_;
  int64_t size_;
};

}  // namespace http
