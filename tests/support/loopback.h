#pragma once
// A raw HTTP/1.1 client and a server on a free loopback port, for the tests that speak over
// the wire: plain sockets, every wait bounded, responses split into status, headers and a
// de-framed body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "http/server.h"

namespace support {

constexpr int kWaitMs = 5000;

struct Response {
  std::string statusLine;
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  bool chunked = false;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

class Client {
 public:
  explicit Client(uint16_t port) : Client() { connect(port); }
  // A socket not connected yet, for tests that take the descriptor before connecting.
  Client() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  bool connect(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    return connected_;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void closeNow() {
    ::close(fd_);
    fd_ = -1;
  }

  // Waits for more bytes; false on timeout, end of input or error.
  bool more(int waitMs = kWaitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }

  // Reads until the connection ends; gives everything received.
  std::string readAll() {
    while (more()) {
    }
    std::string out = std::move(in_);
    in_.clear();
    return out;
  }

  // The server's end of input has been seen.
  bool ended() const { return eof_; }

  // True when the server closed the connection (within the wait).
  bool closedByPeer() {
    while (!eof_ && more()) {
    }
    return eof_;
  }

  // One response; for HEAD (noBody) the body is not read. An interim 1xx is returned too.
  std::optional<Response> read(bool noBody = false) {
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return std::nullopt;
    Response r;
    std::string head = in_.substr(0, end);
    in_.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    r.statusLine = head.substr(0, lineEnd);
    if (r.statusLine.size() >= 12) r.status = std::stoi(r.statusLine.substr(9, 3));
    while (lineEnd != std::string::npos) {
      size_t next = head.find("\r\n", lineEnd + 2);
      std::string line = head.substr(
          lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
      size_t colon = line.find(": ");
      if (colon != std::string::npos)
        r.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
      lineEnd = next;
    }
    if (noBody || r.status < 200 || r.status == 204 || r.status == 304) return r;
    if (r.header("Transfer-Encoding") == "chunked") {
      r.chunked = true;
      for (;;) {
        size_t eol;
        while ((eol = in_.find("\r\n")) == std::string::npos)
          if (!more()) return std::nullopt;
        size_t size = std::stoul(in_.substr(0, eol), nullptr, 16);
        in_.erase(0, eol + 2);
        while (in_.size() < size + 2)
          if (!more()) return std::nullopt;
        r.body += in_.substr(0, size);
        in_.erase(0, size + 2);
        if (size == 0) break;
      }
    } else if (r.has("Content-Length")) {
      size_t size = std::stoul(r.header("Content-Length"));
      while (in_.size() < size)
        if (!more()) return std::nullopt;
      r.body = in_.substr(0, size);
      in_.erase(0, size);
    } else {
      while (more()) {
      }
      r.body = std::move(in_);
      in_.clear();
    }
    return r;
  }

  const std::string& pending() const { return in_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string in_;
};

// A server on a free loopback port, run on its own thread for the test's lifetime.
class RunningServer {
 public:
  explicit RunningServer(http::Handler handler, int threads = 2)
      : RunningServer(std::move(handler), http::ServerOptions{threads, {}}) {}
  RunningServer(http::Handler handler, const http::ServerOptions& options)
      : server_(std::move(handler), options) {
    auto port = server_.listen("127.0.0.1:0");
    if (port.ok()) port_ = *port;
    thread_ = std::thread([this] {
      server_.run();
      ended_ = true;
    });
  }
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  uint16_t port() const { return port_; }
  http::Server& server() { return server_; }
  // run() has returned (after a shutdown).
  bool ended() const { return ended_; }

 private:
  http::Server server_;
  uint16_t port_ = 0;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace support
