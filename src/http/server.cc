#include "http/server.h"

#include <netdb.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/asio.h"
#include "http/connection.h"
#include "http/log.h"

namespace http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr int kBacklog = 4096;
constexpr auto kFirstRetry = std::chrono::milliseconds(5);
constexpr auto kLastRetry = std::chrono::seconds(1);

// The system's message in the form the rest of the logs use ("address already in use").
std::string errorText(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Every connection takes a descriptor; the soft limit is often far below what the system
// allows this process.
void raiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A client that goes away mid-response must cost only its own connection, never the
// process (sendfile has no MSG_NOSIGNAL).
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

folio::Result<uint16_t> parsePort(const std::string& port) {
  if (port.empty()) return uint16_t{0};
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (port.size() > 5 || std::stoul(port) > 65535) return folio::Error{"invalid port"};
    return static_cast<uint16_t>(std::stoul(port));
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 && found)
    return static_cast<uint16_t>(ntohs(static_cast<uint16_t>(found->s_port)));
  return folio::Error{"lookup tcp/" + port + ": unknown port"};
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

}  // namespace

struct Server::Impl {
  explicit Impl(Handler h, int n) : handler(std::make_shared<const Handler>(std::move(h))) {
    if (n <= 0) n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0; i < n; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.emplace_back(asio::make_work_guard(*contexts.back()));
    }
    acceptor.emplace(*contexts[0]);
    retry.emplace(*contexts[0]);
  }

  void acceptNext();
  void onAccept(const boost::system::error_code& ec, asio::io_context& ctx, tcp::socket socket);
  folio::Status bind(const tcp::endpoint& ep, const std::string& addr);

  std::shared_ptr<const Handler> handler;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;
  size_t next = 0;
  std::chrono::milliseconds delay{0};
  std::atomic<bool> stopped{false};
};

void Server::Impl::acceptNext() {
  asio::io_context& ctx = *contexts[next++ % contexts.size()];
  acceptor->async_accept(ctx, [this, &ctx](const boost::system::error_code& ec, tcp::socket socket) {
    onAccept(ec, ctx, std::move(socket));
  });
}

// A failed accept (too many open files, say) is logged and tried again after a pause that
// grows while the failures go on; it never ends the server.
void Server::Impl::onAccept(const boost::system::error_code& ec, asio::io_context&, tcp::socket socket) {
  if (stopped || ec == asio::error::operation_aborted) return;
  if (ec) {
    if (ec.value() == ECONNABORTED || ec.value() == EINTR) return acceptNext();
    delay = delay.count() == 0 ? kFirstRetry : std::min<std::chrono::milliseconds>(delay * 2, kLastRetry);
    logf("http: Accept error: accept: {}; retrying in {}ms", errorText(ec), delay.count());
    if (!temporaryAcceptError(ec) && delay < std::chrono::milliseconds(100))
      delay = std::chrono::milliseconds(100);
    retry->expires_after(delay);
    retry->async_wait([this](const boost::system::error_code& e) {
      if (!e && !stopped) acceptNext();
    });
    return;
  }
  delay = std::chrono::milliseconds(0);
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.set_option(tcp::no_delay(true), ignored);
  auto conn = std::make_shared<Connection>(tcp::socket(std::move(socket)), handler);
  asio::post(conn->executor(), [conn] { conn->start(); });
  acceptNext();
}

folio::Status Server::Impl::bind(const tcp::endpoint& ep, const std::string& addr) {
  boost::system::error_code ec;
  acceptor->open(ep.protocol(), ec);
  if (ec) return folio::fail("listen tcp " + addr + ": socket: " + errorText(ec));
  if (ep.address().is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
  acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor->bind(ep, ec);
  if (ec) {
    acceptor->close();
    return folio::fail("listen tcp " + addr + ": bind: " + errorText(ec));
  }
  acceptor->listen(kBacklog, ec);
  if (ec) {
    acceptor->close();
    return folio::fail("listen tcp " + addr + ": listen: " + errorText(ec));
  }
  return {};
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options.threads)) {}

Server::~Server() {
  stop();
  impl_->acceptor.reset();
  impl_->retry.reset();
}

folio::Result<uint16_t> Server::listen(const std::string& addr) {
  raiseFileLimit();
  ignoreBrokenPipes();
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos)
    return folio::Error{"listen tcp " + addr + ": address " + addr + ": missing port in address"};
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return folio::Error{"listen tcp " + addr + ": address " + addr + ": too many colons in address"};
  }
  auto port = parsePort(addr.substr(colon + 1));
  if (!port) return folio::Error{"listen tcp: " + port.error().message};

  if (host.empty()) {
    // All interfaces: one IPv6 socket that takes IPv4 too, or IPv4 alone without IPv6.
    auto err = impl_->bind(tcp::endpoint(asio::ip::address_v6::any(), *port), addr);
    if (err && !impl_->acceptor->is_open()) err = impl_->bind(tcp::endpoint(asio::ip::address_v4::any(), *port), addr);
    if (err) return *err;
  } else {
    boost::system::error_code ec;
    tcp::resolver resolver(*impl_->contexts[0]);
    auto found = resolver.resolve(host, "", asio::ip::resolver_base::passive, ec);
    if (ec || found.empty()) return folio::Error{"listen tcp: lookup " + host + ": " + errorText(ec)};
    tcp::endpoint ep = found.begin()->endpoint();
    ep.port(*port);
    if (auto err = impl_->bind(ep, addr)) return *err;
  }
  boost::system::error_code ec;
  auto local = impl_->acceptor->local_endpoint(ec);
  if (ec) return folio::Error{"listen tcp " + addr + ": " + errorText(ec)};
  return local.port();
}

namespace {

// A handler that throws past its connection is logged; the thread goes on serving.
void runContext(asio::io_context& ctx) {
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (const std::exception& e) {
      logf("http: {}", e.what());
    } catch (...) {
      logf("http: unknown exception");
    }
  }
}

}  // namespace

folio::Status Server::run() {
  if (!impl_->acceptor->is_open()) return folio::fail("http: Server is not listening");
  asio::post(*impl_->contexts[0], [impl = impl_.get()] { impl->acceptNext(); });
  std::vector<std::thread> threads;
  for (size_t i = 1; i < impl_->contexts.size(); ++i)
    threads.emplace_back([ctx = impl_->contexts[i].get()] { runContext(*ctx); });
  runContext(*impl_->contexts[0]);
  for (auto& t : threads) t.join();
  return {};
}

void Server::stop() {
  if (impl_->stopped.exchange(true)) return;
  for (auto& g : impl_->guards) g.reset();
  for (auto& ctx : impl_->contexts) ctx->stop();
}

folio::Status listenAndServe(const std::string& addr, Handler handler) {
  Server server(std::move(handler));
  auto port = server.listen(addr);
  if (!port) return port.status();
  if (auto err = server.run()) return err;
  return folio::fail("http: Server closed");
}

}  // namespace http
