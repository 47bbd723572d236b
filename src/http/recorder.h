#pragma once
// A response writer that keeps status, headers and body in memory and sends nothing.
#include <string>

#include "http/response_writer.h"

namespace http {

class Recorder : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void writeHeader(int status) override {
    if (wroteHeader_) return;
    wroteHeader_ = true;
    status_ = status;
  }
  folio::Status write(std::string_view data) override {
    wroteHeader_ = true;
    body_.append(data);
    return {};
  }

  int status() const { return status_; }
  const std::string& body() const { return body_; }
  std::string& body() { return body_; }

 private:
  Header header_;
  std::string body_;
  int status_ = 200;
  bool wroteHeader_ = false;
};

}  // namespace http
