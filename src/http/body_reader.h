#pragma once
// The request body as the handler reads it: Content-Length or chunked framing, with
// "100 Continue" sent when the handler first reads a body the client holds back for it.
#include <cstdint>

#include "http/request.h"

namespace http {

class Connection;
class ConnWriter;
class HeadParser;

class ConnBodyReader : public BodyReader {
 public:
  // length: the Content-Length, or -1 for a chunked body.
  ConnBodyReader(Connection& conn, HeadParser& parser, const ConnWriter& writer, int64_t length,
                 bool expectContinue);

  folio::Result<size_t> read(char* buf, size_t n) override;

  // Reads and drops what the handler left unread, up to limit bytes; true when the body
  // ended within that, so that the connection can carry the next request.
  bool drain(uint64_t limit);
  // Whether drain(limit) may still succeed, as far as is known before reading on: false for a
  // body beyond the limit, a failed one, or one the client holds back for "100 Continue".
  bool drainable(uint64_t limit) const;
  // The whole body has been read.
  bool finished() const { return done_; }

 private:
  folio::Result<size_t> readLength(char* buf, size_t n);
  folio::Result<size_t> readChunked(char* buf, size_t n);
  folio::Status sendContinue();

  Connection& conn_;
  HeadParser& parser_;
  const ConnWriter& writer_;
  bool chunked_;
  uint64_t remaining_;
  bool expectContinue_;
  bool continueSent_ = false;
  bool done_;
  bool failed_ = false;
};

}  // namespace http
