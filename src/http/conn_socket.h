#pragma once
// A client connection's socket. It joins its thread's reactor only when a wait needs it:
// a request that arrives with its connection and is answered at once (as a client that
// closes after each request sends it) costs no epoll_ctl, and neither does its close.
#include "http/asio.h"

namespace http {

class ConnSocket {
 public:
  // fd: a connected, non-blocking socket that this object owns from now on.
  ConnSocket(boost::asio::io_context& ctx, const boost::asio::ip::tcp& protocol, int fd);
  ~ConnSocket() { close(); }
  ConnSocket(const ConnSocket&) = delete;
  ConnSocket& operator=(const ConnSocket&) = delete;

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }
  // The socket as the reactor knows it, for waits; registered on the first call. Should
  // the registration fail, the socket stays closed to the reactor and every wait fails.
  boost::asio::ip::tcp::socket& joined();
  // Closes the descriptor; waits pending on it end with an error.
  void close();

 private:
  class Socket : public boost::asio::ip::tcp::socket {
   public:
    using boost::asio::ip::tcp::socket::socket;
    void adopt(const boost::asio::ip::tcp& protocol, int fd);
  };

  Socket socket_;  // open once joined
  boost::asio::ip::tcp protocol_;
  int fd_;
};

}  // namespace http
