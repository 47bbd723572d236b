#pragma once
// The response writer over a connection: the status line, the header map as it was when
// the status was fixed, a Date, and the body framed by Content-Length when the handler
// wrote it in full while it was small, else chunked (HTTP/1.1) or ended by closing
// (HTTP/1.0).
#include <cstdint>
#include <string>
#include <string_view>

#include "http/response_writer.h"

namespace http {

class Connection;

class ConnWriter : public ResponseWriter {
 public:
  // Body bytes are held back up to this many, so that small answers go out whole, with a
  // Content-Length, in one send.
  static constexpr size_t kBufferLimit = 16 * 1024;

  // keepAlive: the request allows another one on this connection.
  ConnWriter(Connection& conn, const Request& req, bool keepAlive);
  ~ConnWriter() override;

  Header& header() override { return header_; }
  void writeHeader(int status) override;
  folio::Status write(std::string_view data) override;
  folio::Status sendFile(int fd, off_t offset, uint64_t length) override;

  // Sends what is still held back and ends the body; call once, after the handler.
  folio::Status finish();

  bool headSent() const { return headSent_; }
  // The connection cannot carry another request after this response.
  bool mustClose() const { return mustClose_; }
  int status() const { return status_; }

 private:
  void fix(int status);
  void sendInterim(int status);
  folio::Status flush(std::string_view more, std::string_view sample, bool final, bool cork);
  void appendHead(std::string_view sample, size_t bodySize, bool final);
  folio::Status fileIntoBuffer(int fd, off_t offset, uint64_t length);
  folio::Status broken(folio::Status err);

  Connection& conn_;
  const Request& req_;
  Header header_;
  std::string head_;   // status line and frozen fields, then the framing fields
  std::string body_;   // body bytes held back
  int status_ = 0;
  int64_t declaredLength_ = -1;
  uint64_t written_ = 0;
  bool fixed_ = false;
  bool headSent_ = false;
  bool bodyAllowed_ = true;
  bool isHead_ = false;
  bool chunked_ = false;
  bool hasType_ = false;
  bool hasEncoding_ = false;
  bool hasDate_ = false;
  bool closeAsked_ = false;  // the handler set "Connection: close"
  bool mustClose_ = false;
  folio::Status error_;
};

}  // namespace http
