#pragma once
// One client connection: waits for request heads without a stack, runs the handler chain
// for each request in a coroutine on the connection's own I/O thread, and keeps the
// connection alive between requests when the framing allows.
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/asio.h"
#include "http/conn_socket.h"
#include "http/connection_set.h"
#include "http/head_parser.h"
#include "http/in_buffer.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "text/error.h"

namespace http {

class ConnBodyReader;

class Connection : public std::enable_shared_from_this<Connection>, public TrackedConnection, public AddressSource {
 public:
  struct Exchange;

  // fd: the accepted socket, non-blocking, owned by the connection from now on. peer: the
  // client's address, as accept gave it. set: the connections of this thread.
  Connection(boost::asio::io_context& ctx, const boost::asio::ip::tcp& protocol, int fd,
             std::shared_ptr<const Handler> handler, ConnectionSet& set, const boost::asio::ip::tcp::endpoint& peer);
  ~Connection() override;

  void expire() override;
  std::string remoteAddr() const override;
  std::string localAddr() const override;

  // Starts waiting for the first request; call on the socket's own thread.
  void start();
  boost::asio::any_io_executor executor() { return socket_.executor(); }

  // I/O for the request being served; these suspend the coroutine, never the thread.
  folio::Status sendAll(iovec* iov, int count, bool more);
  // Before a response that takes several sends: no waiting for the peer's acknowledgement
  // (Nagle) between them. Answers sent whole need no such setting.
  void sendsFollow();
  folio::Status sendFile(int fd, off_t offset, uint64_t length);
  folio::Result<size_t> receiveSome(char* buf, size_t n);
  // Reads more bytes into the input buffer (up to limit pending); 0 at the end of input.
  folio::Result<size_t> fill(size_t limit);
  InBuffer& input() { return in_; }
  // The request's body will be left unread, so the connection closes after the response.
  bool bodyStaysUnread() const;

 private:
  enum class Head { Complete, NeedMore, Failed };

  void receiveHead();
  void onReceived(const boost::system::error_code& ec, size_t n);
  void nextHead();
  void serveHead();
  Head parseHead();
  void fail(int status, std::string_view detail);
  void serve(boost::asio::yield_context yield);
  bool serveOne();
  bool runHandler(ResponseWriter& w);
  void writeError();
  void close();
  void endConnection();
  void lingerClose();
  void lingerRead();
  void beginExchange();
  void endExchange();
  folio::Status waitFor(boost::asio::socket_base::wait_type what, std::string_view op);

  ConnSocket socket_;
  std::shared_ptr<const Handler> handler_;
  InBuffer in_;
  std::unique_ptr<Exchange> exchange_;  // while a request is read and served
  Request* req_ = nullptr;              // exchange_'s
  const ConnBodyReader* body_ = nullptr;  // while a request is served
  HeadParser* parser_ = nullptr;
  boost::asio::yield_context* yield_ = nullptr;
  const char* stackTop_ = nullptr;  // of the coroutine that serves the connection
  ConnectionSet& set_;
  boost::asio::ip::tcp::endpoint peer_;
  std::unique_ptr<boost::asio::steady_timer> linger_;
  int errorStatus_ = 0;          // a head that failed: the status to answer with
  std::string errorDetail_;
  bool expectContinue_ = false;
  bool closeAsked_ = false;   // the last request asked to close the connection
  bool bodyUnread_ = false;   // and its body was not read to the end
  bool noDelay_ = false;      // TCP_NODELAY is set
  bool servedOne_ = false;    // a request has been served on this connection
  bool triedFirst_ = false;   // the first receive, tried before the socket joined the reactor
  bool expired_ = false;      // closed by the server: a time-out, or room made or a stop
};

}  // namespace http
