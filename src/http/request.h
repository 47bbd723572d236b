#pragma once
// An incoming request as the handler chain sees it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "http/header.h"
#include "text/error.h"

namespace work {
struct Yield;
}

namespace http {

// A parsed request URL, with the parts the system looks at. Escaped forms are kept next to
// the decoded ones so that the URL's text form shows the target as it arrived.
struct Url {
  std::string scheme;      // "" for an origin-form target; as sent (case kept) otherwise
  std::string user;        // user name of user information, decoded ("" when none)
  std::string password;    // password of user information, decoded
  bool hasUser = false;    // the target carried user information
  bool hasPassword = false;
  std::string host;        // host[:port] of an absolute-form target, else ""
  std::string path;        // decoded path ("" for CONNECT authority form or "*" targets)
  std::string rawPath;     // the path exactly as sent, when it differs from escapePath(path)
  std::string rawQuery;    // the query without "?", as sent
  bool forceQuery = false; // the target ended in "?" with an empty query

  // The path as it goes into the text form: rawPath when it is a valid encoding of path,
  // else path percent-encoded.
  std::string escapedPath() const;
  // The text form: [scheme ":"] ["//" [user[:password]@] host] escapedPath ["?" rawQuery].
  std::string string() const;
  // The text form with the password, when there is one, shown as "xxxxx".
  std::string redacted() const;
};

// Where a request came from and in on, asked only when a handler needs it (the server then
// asks the system for the local address, once per connection).
class AddressSource {
 public:
  virtual ~AddressSource() = default;
  virtual std::string remoteAddr() const = 0;
  virtual std::string localAddr() const = 0;
};

// The request body as a stream. read gives up to n bytes, 0 at the end of the body, or an
// error (a broken connection, a malformed chunk, a body over the server's limit).
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual folio::Result<size_t> read(char* buf, size_t n) = 0;
};

struct Request {
  std::string method;   // as sent ("GET", "FROB", ...)
  std::string target;   // the request target exactly as sent
  Url url;
  int versionMajor = 1;
  int versionMinor = 1;
  Header header;
  std::string host;     // the Host header, or the host of an absolute-form target
  int64_t contentLength = 0;  // -1 when the length is not known in advance (chunked)
  BodyReader* body = nullptr; // never null while a handler runs; owned by the server
  // The coroutine serving the request, for work that should wait without holding the I/O
  // thread (work::offload); null outside the server (tests, tools).
  work::Yield* yield = nullptr;

  bool isHead() const { return method == "HEAD"; }
  // HTTP/1.1 or later: the version whose defaults are keep-alive, chunking and a Host header.
  bool isHttp11() const { return versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1); }

  // "ip:port" of the peer, and the one the request came in on ("[v6]:port" for IPv6).
  std::string remoteAddr() const { return addresses ? addresses->remoteAddr() : remoteAddr_; }
  std::string localAddr() const { return addresses ? addresses->localAddr() : localAddr_; }
  // For requests made outside the server (tests, tools).
  void setAddresses(std::string remote, std::string local) {
    remoteAddr_ = std::move(remote);
    localAddr_ = std::move(local);
  }
  const AddressSource* addresses = nullptr;  // set by the server

 private:
  std::string remoteAddr_, localAddr_;
};

}  // namespace http
