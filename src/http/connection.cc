#include "http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "http/body_reader.h"
#include "http/conn_writer.h"
#include "http/date_header.h"
#include "http/log.h"
#include "http/memory_trim.h"
#include "http/spawn.h"
#include "http/status.h"
#include "http/url.h"
#include "sys/errno_text.h"
#include "sys/fd.h"
#include "text/ascii.h"
#include "work/signal.h"

namespace http {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kTimedOut = "connection closed by the server (time-out or stop)";

std::string endpointText(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  std::string out;
  if (addr.is_v6()) {
    out = "[" + addr.to_string() + "]";
  } else {
    out = addr.to_string();
  }
  out += ':';
  out += std::to_string(ep.port());
  return out;
}

// The bytes a Host header may hold: those of a host name, an IP literal and a port (ASCII
// only: an international name travels in its ASCII form).
bool validHost(std::string_view host) {
  for (char ch : host) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("-._~!$&'()*+,;=:[]%").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

// AddressSanitizer does not see the switch to a coroutine stack, so it cannot clear what
// frames unwound by an exception left marked there; this clears the unused part of the
// coroutine's stack (from its bottom up to the caller), so that the next exception is not
// taken for a stack overflow. stackTop: an address near the top of the coroutine's stack.
[[gnu::noinline]] void clearStackPoison([[maybe_unused]] const char* stackTop) {
#if defined(__SANITIZE_ADDRESS__)
  char* frame = static_cast<char*>(__builtin_frame_address(0));
  const char* bottom = stackTop - limits::kStackSize + 8 * 1024;
  if (frame - 64 > bottom) __asan_unpoison_memory_region(bottom, static_cast<size_t>(frame - 64 - bottom));
#endif
}

}  // namespace

// A request being read and served, with its parser. An idle connection holds neither.
struct Connection::Exchange {
  Request request;
  std::optional<HeadParser> parser;
};

namespace {

// Exchanges that are over, kept per thread for the next ones.
thread_local std::vector<std::unique_ptr<Connection::Exchange>> spareExchanges;

}  // namespace

// An exchange from the thread's spares: its request as a new one would be, but with the
// room its strings and header map had.
void Connection::beginExchange() {
  if (spareExchanges.empty()) {
    exchange_ = std::make_unique<Exchange>();
  } else {
    exchange_ = std::move(spareExchanges.back());
    spareExchanges.pop_back();
  }
  req_ = &exchange_->request;
  parser_ = &exchange_->parser.emplace(*req_);
}

void Connection::endExchange() {
  req_ = nullptr;
  parser_ = nullptr;
  if (!exchange_) return;
  exchange_->parser.reset();
  if (spareExchanges.size() >= limits::kSpareExchanges) return exchange_.reset();
  Request& r = exchange_->request;
  Header fields = std::move(r.header);
  fields.clear();
  r = Request{};  // strings keep their room; every field is as in a new request
  r.header = std::move(fields);
  if (spareExchanges.capacity() == 0) spareExchanges.reserve(limits::kSpareExchanges);
  spareExchanges.push_back(std::move(exchange_));
}

Connection::Connection(asio::io_context& ctx, const tcp& protocol, int fd, std::shared_ptr<const Handler> handler,
                       ConnectionSet& set, const tcp::endpoint& peer)
    : socket_(ctx, protocol, fd), handler_(std::move(handler)), set_(set), peer_(peer) {
  noteConnectionOpened();
  set_.add(*this);
}

Connection::~Connection() {
  set_.remove(*this);
  noteConnectionClosed();
}

std::string Connection::remoteAddr() const { return endpointText(peer_); }

std::string Connection::localAddr() const {
  tcp::endpoint local;
  auto length = static_cast<socklen_t>(local.capacity());
  if (::getsockname(socket_.fd(), local.data(), &length) != 0) return std::string();
  local.resize(length);
  return endpointText(local);
}

// Its wait lasted too long, or the server makes room or stops: a waiting coroutine resumes
// with an error, a pending receive ends.
void Connection::expire() {
  expired_ = true;
  close();
}

// The request often arrives with the connection; the first receive tries at once.
void Connection::start() { receiveHead(); }

// Between requests the connection holds no stack: only this pending receive into a small
// buffer. A new connection's first receive is tried at once, before the socket joins the
// reactor; later ones go through Asio, which reads at once when the socket may hold data
// and otherwise waits for it (a wait of its own would re-arm the socket each time).
void Connection::receiveHead() {
  if (set_.stopping()) return close();
  set_.wait(*this, in_.empty() && !parser_ ? Waiting::Request : Waiting::Head);
  if (!in_.reserve(128, HeadParser::kHeadLimit + 1)) {
    fail(431, "");
    return writeError();
  }
  if (!triedFirst_) {
    triedFirst_ = true;
    ssize_t n = sys::retryOnEintr([&] { return ::recv(socket_.fd(), in_.space(), in_.spaceSize(), 0); });
    if (n > 0) return onReceived({}, static_cast<size_t>(n));
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return close();
  }
  socket_.joined().async_receive(asio::buffer(in_.space(), in_.spaceSize()),
                                 [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                                   self->onReceived(ec, n);
                                 });
}

// A whole head starts the coroutine that serves it; part of one waits for the rest
// without a coroutine, so a slow client costs only its buffer.
void Connection::onReceived(const boost::system::error_code& ec, size_t n) {
  if (ec) return close();  // end of input or a broken connection: nothing to answer
  in_.commit(n);
  nextHead();
}

void Connection::nextHead() {
  Head head = in_.empty() ? Head::NeedMore : parseHead();
  if (head == Head::Failed) return writeError();
  if (head == Head::NeedMore) return receiveHead();
  serveHead();
}

void Connection::serveHead() {
  set_.wait(*this, Waiting::None);
  spawnPooled(
      socket_.executor(), [self = shared_from_this()](asio::yield_context yield) { self->serve(yield); },
      limits::kStackSize);
}

void Connection::fail(int status, std::string_view detail) {
  errorStatus_ = status;
  errorDetail_ = std::string(detail);
}

// Feeds the pending bytes to the parser; on a complete head, checks it and fills req_->
Connection::Head Connection::parseHead() {
  if (!parser_) {
    // Blank lines before a request line are tolerated (some clients end a body with one).
    size_t skip = 0;
    std::string_view v = in_.view();
    while (skip < v.size() && (v[skip] == '\r' || v[skip] == '\n')) ++skip;
    in_.consume(skip);
    if (in_.empty()) return Head::NeedMore;
    beginExchange();
  }
  beast::error_code ec;
  size_t used = parser_->put(asio::buffer(in_.data(), in_.size()), ec);
  in_.consume(used);
  if (ec == beast::http::error::need_more) return Head::NeedMore;
  if (ec == beast::http::error::header_limit) {
    fail(431, "");
    return Head::Failed;
  }
  if (ec == beast::http::error::bad_version && HeadParser::namesOtherVersion(in_.view())) {
    fail(505, "unsupported protocol version");
    return Head::Failed;
  }
  if (ec) {
    fail(400, ec.message());
    return Head::Failed;
  }
  parser_->eager(true);

  if (req_->versionMajor != 1) {
    fail(505, "unsupported protocol version");
    return Head::Failed;
  }
  if (parser_->hostFields() > 1) {
    fail(400, "too many Host headers");
    return Head::Failed;
  }
  if (parser_->hostFields() == 0 && req_->isHttp11()) {
    fail(400, "missing required Host header");
    return Head::Failed;
  }
  if (!validHost(req_->header.get("Host"))) {
    fail(400, "malformed Host header");
    return Head::Failed;
  }
  if (!req_->isHttp11() && req_->header.has("Transfer-Encoding")) {
    // HTTP/1.0 has no chunked framing: a client that sends it and one in between that does
    // not know it would disagree on where the body ends.
    fail(400, "transfer encoding in an HTTP/1.0 request");
    return Head::Failed;
  }
  if (parser_->unsupportedTransferEncoding()) {
    fail(501, "unsupported transfer encoding");
    return Head::Failed;
  }
  auto url = parseRequestTarget(req_->target, req_->method);
  if (!url) {
    fail(400, url.error().message);
    return Head::Failed;
  }
  req_->url = std::move(*url);
  req_->host = req_->url.host.empty() ? req_->header.get("Host") : req_->url.host;
  if (parser_->chunked()) {
    req_->contentLength = -1;
  } else {
    auto length = parser_->content_length();
    req_->contentLength = length ? static_cast<int64_t>(*length) : 0;
  }
  expectContinue_ = false;
  std::string expect = req_->header.get("Expect");
  if (!expect.empty()) {
    if (!text::equalFold(expect, "100-continue") || !req_->isHttp11()) {
      fail(417, "");
      return Head::Failed;
    }
    expectContinue_ = req_->contentLength != 0;
  }
  req_->addresses = this;
  return Head::Complete;
}

// A request the server will not pass on: a short plain-text answer, then the connection
// is closed, since what follows in it cannot be trusted to start a request.
void Connection::writeError() {
  std::string_view text = statusText(errorStatus_);
  std::string body = std::to_string(errorStatus_) + " " + std::string(text);
  if (!errorDetail_.empty()) body += ": " + errorDetail_;
  body += '\n';
  std::string out = "HTTP/1.1 " + std::to_string(errorStatus_) + " " + std::string(text) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\nDate: " +
                    std::string(httpDateNow()) + "\r\n\r\n" + body;
  // Best effort without waiting: the answer is small enough for an empty send buffer.
  (void)::send(socket_.fd(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  endExchange();
  set_.wait(*this, Waiting::None);
  lingerClose();
}

void Connection::serve(asio::yield_context yield) {
  stackTop_ = static_cast<const char*>(__builtin_frame_address(0));
  clearStackPoison(stackTop_);
  yield_ = &yield;
  bool keepAlive = true;
  try {
    for (;;) {
      // A later response can follow an earlier one that the client has not yet
      // acknowledged (pipelining); Nagle would hold it back for the delayed ACK.
      if (servedOne_) sendsFollow();
      servedOne_ = true;
      keepAlive = serveOne();
      endExchange();
      if (!keepAlive || set_.stopping()) break;
      if (in_.empty()) break;
      Head head = parseHead();  // a pipelined request
      if (head == Head::Failed) {
        yield_ = nullptr;
        return writeError();
      }
      if (head == Head::NeedMore) break;
    }
  } catch (const boost::coroutines::detail::forced_unwind&) {
    throw;
  } catch (...) {
    clearStackPoison(stackTop_);
    keepAlive = false;
  }
  yield_ = nullptr;
  if (!keepAlive || set_.stopping()) return endConnection();
  in_.shrinkIfEmpty();
  if (in_.empty()) return receiveHead();
  // Part of the next head is here: read the rest outside the coroutine.
  asio::post(socket_.executor(), [self = shared_from_this()] { self->nextHead(); });
}

// Runs one request through the handler; true when the connection may carry another.
bool Connection::serveOne() {
  closeAsked_ = !parser_->keep_alive();
  ConnWriter writer(*this, *req_, parser_->keep_alive() && !set_.stopping());
  ConnBodyReader body(*this, *parser_, writer, req_->contentLength, expectContinue_);
  req_->body = &body;
  body_ = &body;
  work::Yield yield{*yield_};
  req_->yield = &yield;
  bool ok = true;
  if (req_->method == "OPTIONS" && req_->target == "*") {
    // The server's own answer: it takes no part of the tree.
    writer.header().set("Content-Length", "0");
    writer.writeHeader(200);
  } else {
    ok = runHandler(writer);
  }
  req_->body = nullptr;
  req_->yield = nullptr;
  if (ok) ok = !writer.finish() && !writer.mustClose() && body.drain(limits::kDrainBytes);
  body_ = nullptr;
  bodyUnread_ = !body.finished();
  return ok;
}

// A handler that throws loses its connection (the response may be cut short); the server
// goes on.
bool Connection::runHandler(ResponseWriter& w) {
  try {
    (*handler_)(w, *req_);
    return true;
  } catch (const boost::coroutines::detail::forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    clearStackPoison(stackTop_);
    logf("http: panic serving {}: {}", remoteAddr(), e.what());
  } catch (...) {
    clearStackPoison(stackTop_);
    logf("http: panic serving {}: unknown exception", remoteAddr());
  }
  return false;
}

bool Connection::bodyStaysUnread() const {
  return body_ != nullptr && !body_->drainable(limits::kDrainBytes);
}

void Connection::sendsFollow() {
  if (noDelay_) return;
  noDelay_ = true;
  int one = 1;
  ::setsockopt(socket_.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

folio::Status Connection::sendAll(iovec* iov, int count, bool more) {
  int fd = socket_.fd();
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sys::retryOnEintr([&] { return ::sendmsg(fd, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0)); });
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return sys::callError("write", errno);
      if (auto err = waitFor(tcp::socket::wait_write, "write")) return err;
      continue;
    }
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return {};
}

// Suspends the coroutine until the socket is ready; a wait that outlasts the progress
// time-out ends the connection.
folio::Status Connection::waitFor(asio::socket_base::wait_type what, std::string_view op) {
  if (!yield_) return folio::fail(std::string(op) + ": no coroutine");
  if (expired_) return folio::fail(std::string(op) + ": " + kTimedOut);
  boost::system::error_code ec;
  set_.wait(*this, Waiting::Progress);
  socket_.joined().async_wait(what, (*yield_)[ec]);
  set_.wait(*this, Waiting::None);
  if (expired_) return folio::fail(std::string(op) + ": " + kTimedOut);
  if (ec) return folio::fail(std::string(op) + ": " + ec.message());
  return {};
}

folio::Status Connection::sendFile(int fd, off_t offset, uint64_t length) {
  int out = socket_.fd();
  while (length > 0) {
    size_t want = length > (1u << 30) ? (1u << 30) : static_cast<size_t>(length);
    ssize_t n = sys::retryOnEintr([&] { return ::sendfile(out, fd, &offset, want); });
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return sys::callError("sendfile", errno);
      if (auto err = waitFor(tcp::socket::wait_write, "write")) return err;
      continue;
    }
    if (n == 0) return folio::fail("sendfile: unexpected EOF");  // the file shrank
    length -= static_cast<uint64_t>(n);
  }
  return {};
}

folio::Result<size_t> Connection::receiveSome(char* buf, size_t n) {
  int fd = socket_.fd();
  for (;;) {
    ssize_t got = sys::retryOnEintr([&] { return ::recv(fd, buf, n, 0); });
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EAGAIN && errno != EWOULDBLOCK) return sys::callError("read", errno);
    if (auto err = waitFor(tcp::socket::wait_read, "read")) return *err;
  }
}

folio::Result<size_t> Connection::fill(size_t limit) {
  if (!in_.reserve(4096, limit)) return folio::Error{"http: request data too long"};
  auto got = receiveSome(in_.space(), in_.spaceSize());
  if (got) in_.commit(*got);
  return got;
}

void Connection::close() {
  if (linger_) linger_->cancel();
  socket_.close();
}

// After the last response: with nothing more from the client, the socket closes at once;
// otherwise it lingers, so that unread input does not turn the close into a reset.
void Connection::endConnection() {
  // A client that asked to close sends nothing more; one that did not may have.
  if (in_.empty() && closeAsked_ && !bodyUnread_) return close();
  if (in_.empty()) {
    char probe[512];
    ssize_t n = ::recv(socket_.fd(), probe, sizeof probe, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return close();
  }
  lingerClose();
}

// Ends the connection after the last response: no more sending, and what the client still
// sends is read and dropped for a moment before the socket closes.
void Connection::lingerClose() {
  set_.wait(*this, Waiting::None);
  if (!socket_.isOpen()) return;
  if (::shutdown(socket_.fd(), SHUT_WR) != 0) return close();
  linger_ = std::make_unique<asio::steady_timer>(socket_.executor(), limits::kLinger);
  linger_->async_wait([self = shared_from_this()](const boost::system::error_code& e) {
    if (!e) self->close();
  });
  in_.consume(in_.size());
  in_.releaseIfEmpty();
  lingerRead();
}

void Connection::lingerRead() {
  socket_.joined().async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    std::array<char, 4096> scratch;
    for (int round = 0;; ++round) {
      if (round == 16) return self->lingerRead();  // let other connections have the thread
      ssize_t n = sys::retryOnEintr(
          [&] { return ::recv(self->socket_.fd(), scratch.data(), scratch.size(), 0); });
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return self->lingerRead();
      return self->close();
    }
  });
}

}  // namespace http
