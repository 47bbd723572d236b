#pragma once
// A request body read from memory: in slices of at most a given size, and optionally failing
// once it is used up, as a client that went away does.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "http/request.h"

namespace support {

class StringBody : public http::BodyReader {
 public:
  static constexpr size_t kWhole = 1 << 20;

  explicit StringBody(std::string data, size_t slice = kWhole, std::string errorAtEnd = "")
      : data_(std::move(data)), slice_(slice), errorAtEnd_(std::move(errorAtEnd)) {}

  folio::Result<size_t> read(char* buf, size_t n) override {
    if (pos_ == data_.size()) {
      ++readsAtEnd;
      if (!errorAtEnd_.empty()) return folio::Error{errorAtEnd_};
      return size_t{0};
    }
    size_t k = std::min({n, slice_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

  size_t consumed() const { return pos_; }
  int readsAtEnd = 0;  // reads made after the last byte

 private:
  std::string data_;
  size_t slice_;
  std::string errorAtEnd_;
  size_t pos_ = 0;
};

}  // namespace support
