#include "http/head_parser.h"
#include "text/ascii.h"
#include "text/trim.h"

#include <cstring>
#include <limits>

namespace http {
namespace beast = boost::beast;

namespace {

// Header values may hold no control bytes but tab: a CR, LF or NUL could split or cut
// the value for whatever reads it next.
bool validFieldValue(std::string_view v) {
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
  }
  return true;
}

}  // namespace

HeadParser::HeadParser(Request& request) : request_(request) {
  header_limit(kHeadLimit);
  // Bodies have no size limit here (uploads stream to disk); Beast 1.74 takes "none" for
  // zero, so the largest value stands for none.
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

bool HeadParser::namesOtherVersion(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  size_t blank = line.rfind(' ');
  if (blank == std::string_view::npos) return false;
  std::string_view version = line.substr(blank + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) &&
         version[6] == '.' && digit(version[7]) && version[5] != '1';
}

void HeadParser::on_request_impl(beast::http::verb, beast::string_view method,
                                 beast::string_view target, int version, beast::error_code&) {
  request_.method.assign(method.data(), method.size());
  request_.target.assign(target.data(), target.size());
  request_.versionMajor = version / 10;
  request_.versionMinor = version % 10;
}

void HeadParser::on_field_impl(beast::http::field f, beast::string_view name,
                               beast::string_view value, beast::error_code& ec) {
  if (headerDone_) return;  // trailers of a chunked body are not kept
  if (++fields_ > kFieldLimit) {
    ec = beast::http::error::header_limit;
    return;
  }
  std::string_view v(value.data(), value.size());
  if (!validFieldValue(v)) {
    ec = beast::http::error::bad_value;
    return;
  }
  if (f == beast::http::field::host) ++hostFields_;
  if (f == beast::http::field::transfer_encoding && !text::equalFold(text::trim(v), "chunked"))
    unsupportedTe_ = true;
  request_.header.add(std::string_view(name.data(), name.size()), std::string(v));
}

size_t HeadParser::take(beast::string_view body, beast::error_code& ec) {
  size_t n = body.size() < space_ ? body.size() : space_;
  if (n > 0) std::memcpy(target_ + produced_, body.data(), n);
  produced_ += n;
  space_ -= n;
  if (n < body.size()) ec = beast::http::error::need_buffer;
  return n;
}

size_t HeadParser::on_body_impl(beast::string_view body, beast::error_code& ec) {
  return take(body, ec);
}

size_t HeadParser::on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) {
  return take(body, ec);
}

}  // namespace http
