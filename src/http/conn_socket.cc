#include "http/conn_socket.h"

#include <unistd.h>

namespace http {

ConnSocket::ConnSocket(boost::asio::io_context& ctx, const boost::asio::ip::tcp& protocol, int fd)
    : socket_(ctx), protocol_(protocol), fd_(fd) {}

boost::asio::ip::tcp::socket& ConnSocket::joined() {
  if (!socket_.is_open() && fd_ >= 0) socket_.adopt(protocol_, fd_);
  return socket_;
}

// No other descriptor refers to a socket of our own accepting, so closing it needs no
// epoll_ctl to take it out of the reactor's set; accept4 made it non-blocking already.
void ConnSocket::Socket::adopt(const boost::asio::ip::tcp& protocol, int fd) {
  boost::system::error_code ec;
  assign(protocol, fd, ec);
  if (ec) return;
  namespace ops = boost::asio::detail::socket_ops;
  auto& state = impl_.get_implementation().state_;
  state &= ~ops::possible_dup;
  state |= ops::user_set_non_blocking | ops::internal_non_blocking;
}

void ConnSocket::close() {
  if (fd_ < 0) return;
  if (socket_.is_open()) {
    boost::system::error_code ignored;
    socket_.close(ignored);
  } else {
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace http
