#pragma once
// Beast's request parser, filling an http::Request directly from the wire (no field copy of
// its own), and decoding chunked bodies into a caller's buffer.
#include <cstddef>
#include <string>
#include <string_view>

#include "http/asio.h"
#include "http/limits.h"
#include "http/request.h"

namespace http {

class HeadParser : public boost::beast::http::basic_parser<true> {
 public:
  // Heads beyond this many bytes are refused with 431.
  static constexpr uint32_t kHeadLimit = limits::kHeadBytes;
  // More fields than this are refused with 431: a head of a megabyte could otherwise hold
  // a hundred thousand names, each looked up among all the others.
  static constexpr int kFieldLimit = 1000;

  explicit HeadParser(Request& request);

  // True when the request line at the start of head ends in a well-formed version of another
  // major number than 1 ("HTTP/2.0", "HTTP/0.9"), which Beast takes for a bad version: such
  // a request is answered with 505, not 400.
  static bool namesOtherVersion(std::string_view head);

  // Where the next body bytes go; put() stops (error need_buffer) once it is full.
  void setBodyTarget(char* buf, size_t n) {
    target_ = buf;
    space_ = n;
    produced_ = 0;
  }
  size_t produced() const { return produced_; }

  int hostFields() const { return hostFields_; }
  bool unsupportedTransferEncoding() const { return unsupportedTe_; }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field f, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code&) override { headerDone_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                            boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code&) override {}

  size_t take(boost::beast::string_view body, boost::beast::error_code& ec);

  Request& request_;
  char* target_ = nullptr;
  size_t space_ = 0;
  size_t produced_ = 0;
  int fields_ = 0;
  int hostFields_ = 0;
  bool headerDone_ = false;
  bool unsupportedTe_ = false;
};

}  // namespace http
