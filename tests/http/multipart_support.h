#pragma once
// What the tests of the form reader share: bodies read from memory, well-formed forms, and a
// private temporary directory for the parts that spill.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "http/request.h"

namespace testing_multipart {

class StringBody : public http::BodyReader {
 public:
  explicit StringBody(std::string data, size_t slice = 1 << 20, std::string errorAtEnd = "")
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
  int readsAtEnd = 0;

 private:
  std::string data_;
  size_t slice_;
  std::string errorAtEnd_;
  size_t pos_ = 0;
};

struct PartSpec {
  std::string disposition;  // the whole Content-Disposition value
  std::string content;
  std::vector<std::string> extraHeaders = {};
};

inline std::string field(const std::string& name) {
  return "form-data; name=\"" + name + "\"";
}
inline std::string file(const std::string& name, const std::string& filename) {
  return "form-data; name=\"" + name + "\"; filename=\"" + filename + "\"";
}

// A well-formed body with CRLF line ends and the closing delimiter.
inline std::string buildBody(const std::string& boundary, const std::vector<PartSpec>& parts,
                             bool close = true) {
  std::string out;
  for (const PartSpec& p : parts) {
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: " + p.disposition + "\r\n";
    for (const auto& h : p.extraHeaders) out += h + "\r\n";
    out += "\r\n" + p.content + "\r\n";
  }
  if (close) out += "--" + boundary + "--\r\n";
  return out;
}

// Lists a directory, so that a test can see that nothing is left in it.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

class SpillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/multipart-spill-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = getenv("TMPDIR");
    if (old) oldTmp_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::string oldTmp_;
};

}  // namespace testing_multipart
