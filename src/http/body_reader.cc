/*
 * Hands a request body to its reader piece by piece, taking bytes already in the connection's
 * input buffer before receiving from the socket. read() first sends the interim answer if one is
 * due, then counts down the Content-Length or feeds the chunked parser; both paths set done_ at
 * the body's end. An error sets failed_, and later reads fail too. drain() skips leftovers through
 * the same read().
 */
#include "http/body_reader.h"

#include <array>
#include <cstring>

#include "http/conn_writer.h"
#include "http/connection.h"
#include "http/head_parser.h"
#include "http/limits.h"

namespace http {
ConnBodyReader::ConnBodyReader(Connection& conn, HeadParser& parser, const ConnWriter& writer,
                               int64_t length, bool expectContinue)
    : conn_(conn),
      parser_(parser),
      writer_(writer),
      chunked_(length < 0),
      remaining_(length < 0 ? 0 : static_cast<uint64_t>(length)),
      expectContinue_(expectContinue),
      done_(length == 0) {}

// The client waits for this before it sends the body; once the answer has begun it is
// too late to invite the body.
folio::Status ConnBodyReader::sendContinue() {
  if (!expectContinue_ || continueSent_ || writer_.headSent()) return {};
  continueSent_ = true;
  conn_.sendsFollow();
  static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  // sizeof counts the literal's closing NUL, which must not go out.
  iovec iov{const_cast<char*>(kContinue), sizeof kContinue - 1};
  return conn_.sendAll(&iov, 1, false);
}

folio::Result<size_t> ConnBodyReader::read(char* buf, size_t n) {
  if (done_ || n == 0) return size_t{0};
  if (failed_) return folio::Error{"http: invalid Read on closed Body"};
  if (auto err = sendContinue()) {
    failed_ = true;
    return *err;
  }
  auto got = chunked_ ? readChunked(buf, n) : readLength(buf, n);
  if (!got) failed_ = true;
  return got;
}

folio::Result<size_t> ConnBodyReader::readLength(char* buf, size_t n) {
  // Never asks beyond the body: with 10 bytes remaining and n = 4096 it wants 10, so a pipelined
  // request behind the body stays unread.
  size_t want = remaining_ < n ? static_cast<size_t>(remaining_) : n;
  InBuffer& in = conn_.input();
  size_t got;
  if (!in.empty()) {
    got = in.size() < want ? in.size() : want;
    std::memcpy(buf, in.data(), got);
    in.consume(got);
  } else {
    auto r = conn_.receiveSome(buf, want);
    if (!r) return r;
    if (*r == 0) return folio::Error{"unexpected EOF"};
    got = *r;
  }
  remaining_ -= got;
  if (remaining_ == 0) done_ = true;
  return got;
}

folio::Result<size_t> ConnBodyReader::readChunked(char* buf, size_t n) {
  InBuffer& in = conn_.input();
  for (;;) {
    if (!in.empty()) {
      // The target is set anew on each round, as buf belongs to this call alone.
      parser_.setBodyTarget(buf, n);
      boost::beast::error_code ec;
      size_t used = parser_.put(boost::asio::buffer(in.data(), in.size()), ec);
      in.consume(used);
      if (parser_.is_done()) done_ = true;
      // Framing without data goes round again, so a result of 0 means the end of the body.
      if (parser_.produced() > 0 || done_) return parser_.produced();
      if (ec && ec != boost::beast::http::error::need_more && ec != boost::beast::http::error::need_buffer)
        return folio::Error{"http: malformed chunked encoding"};
    }
    auto more = conn_.fill(limits::kChunkInputBytes);
    if (!more) return more;
    if (*more == 0) return folio::Error{in.size() >= limits::kChunkInputBytes ? "http: chunk header too long" : "unexpected EOF"};
  }
}

bool ConnBodyReader::drainable(uint64_t limit) const {
  if (done_) return true;
  if (failed_) return false;
  // A client that waits for "100 Continue" never sends the body; the connection cannot
  // tell its next request from a late body.
  if (expectContinue_ && !continueSent_) return false;
  // A chunked body's size is unknown beforehand; drain() finds out by counting.
  return chunked_ || remaining_ <= limit;
}

bool ConnBodyReader::drain(uint64_t limit) {
  if (done_) return true;
  if (!drainable(limit)) return false;
  std::array<char, 16 * 1024> scratch;
  uint64_t dropped = 0;
  while (!done_) {
    auto got = read(scratch.data(), scratch.size());
    if (!got) return false;
    dropped += *got;
    // Checked after each read, so up to one scratch buffer more than limit may have been consumed.
    if (dropped > limit) return false;
  }
  return true;
}

}  // namespace http
