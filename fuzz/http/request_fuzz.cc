// The request head parser as the connection drives it (bytes arriving in pieces, the checks
// on a complete head, target parsing), then a chunked body decoded into small buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/head_parser.h"
#include "http/url.h"
#include "support/checks.h"
#include "text/escape.h"

namespace beast = boost::beast;

namespace {

using support::check;

// The input's first byte picks the sizes of the pieces the bytes arrive in.
size_t pieceSize(uint8_t seed, size_t round) {
  if (seed == 0) return SIZE_MAX;
  return 1 + (seed * (round + 1) * 31u) % 97u;
}

void checkUrl(const http::Url& url) {
  auto back = text::unescapePath(url.escapedPath());
  check(back.ok() && *back == url.path);
  const std::string text = url.string();
  if (url.hasPassword && !url.password.empty()) {
    const std::string redacted = url.redacted();
    check(redacted.find("xxxxx") != std::string::npos);
  }
  for (char c : text) check(c != '\r' && c != '\n');
}

void readChunkedBody(http::HeadParser& parser, std::string& in) {
  char buf[7];
  for (int rounds = 0; rounds < 100000 && !parser.is_done(); ++rounds) {
    parser.setBodyTarget(buf, sizeof buf);
    beast::error_code ec;
    size_t used = parser.put(boost::asio::buffer(in.data(), in.size()), ec);
    check(used <= in.size());
    check(parser.produced() <= sizeof buf);
    in.erase(0, used);
    if (parser.produced() > 0) continue;
    if (ec && ec != beast::http::error::need_buffer) return;
    if (used == 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::Request req;
  http::HeadParser parser(req);
  std::string in;
  beast::error_code ec;
  bool complete = false;
  for (size_t round = 0; !rest.empty() || !in.empty(); ++round) {
    const size_t n = std::min(rest.size(), pieceSize(seed, round));
    in.append(rest.substr(0, n));
    rest.remove_prefix(n);
    size_t used = parser.put(boost::asio::buffer(in.data(), in.size()), ec);
    check(used <= in.size());
    in.erase(0, used);  // the parser may take the start line before the fields are all there
    if (ec == beast::http::error::need_more) {
      if (n == 0) return 0;  // the input ended inside the head
      ec = {};
      continue;
    }
    if (ec) return 0;
    complete = parser.is_header_done();
    break;
  }
  if (!complete) return 0;
  in.append(rest);
  parser.eager(true);

  for (const auto& f : req.header.fields())
    for (const auto& v : f.values)
      for (char c : v) check(c != '\r' && c != '\n' && c != '\0');
  if (req.versionMajor != 1 || parser.hostFields() > 1) return 0;

  auto url = http::parseRequestTarget(req.target, req.method);
  if (url.ok()) {
    checkUrl(*url);
  } else {
    check(!url.error().message.empty());
  }
  if (parser.chunked() && !parser.unsupportedTransferEncoding()) readChunkedBody(parser, in);
  return 0;
}
