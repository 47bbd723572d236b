#include "http/server.h"

#include <netdb.h>
#include <sched.h>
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
#include "http/memory_trim.h"
#include "http/stack_pool.h"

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

// The cores this process may run on (taskset, cgroup cpusets), not all of the machine's:
// more I/O threads than cores only trade places on them.
int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

}  // namespace

// One accepting socket per I/O thread, all bound to the same port (SO_REUSEPORT): the
// kernel spreads new connections over the threads, and each connection lives on the thread
// that accepted it, with no hand-over between threads.
struct Listener {
  explicit Listener(asio::io_context& c) : ctx(c), acceptor(c), retry(c) {}
  asio::io_context& ctx;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  tcp::endpoint peer;  // of the connection being accepted
  std::chrono::milliseconds delay{0};
};

struct Server::Impl {
  explicit Impl(Handler h, int n) : handler(std::make_shared<const Handler>(std::move(h))) {
    if (n <= 0) n = usableCores();
    for (int i = 0; i < n; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.emplace_back(asio::make_work_guard(*contexts.back()));
      listeners.push_back(std::make_unique<Listener>(*contexts.back()));
    }
  }

  void acceptNext(Listener& l);
  void onAccept(Listener& l, const boost::system::error_code& ec, tcp::socket socket);
  folio::Status bind(Listener& l, const tcp::endpoint& ep, const std::string& addr);
  folio::Status bindAll(const tcp::endpoint& ep, const std::string& addr);

  std::shared_ptr<const Handler> handler;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::optional<asio::steady_timer> trimTimer;
  std::atomic<bool> stopped{false};
  std::atomic<int> trimPending{0};  // threads yet to trim their arena

  void scheduleTrim();
};

// Once a second: each thread gives back the coroutine stacks it did not need, and when a
// trim is due every thread trims its own arena.
void Server::Impl::scheduleTrim() {
  if (!trimTimer) trimTimer.emplace(*contexts[0]);
  trimTimer->expires_after(std::chrono::seconds(1));
  trimTimer->async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopped) return;
    bool trim = trimPending == 0 && trimIsDue();
    if (trim) {
      beginTrim();
      trimPending = static_cast<int>(contexts.size());
    }
    for (auto& ctx : contexts) {
      asio::post(*ctx, [this, trim] {
        releaseIdleStacks();
        if (!trim) return;
        trimThreadMemory();
        if (--trimPending == 0) endTrim();
      });
    }
    scheduleTrim();
  });
}

void Server::Impl::acceptNext(Listener& l) {
  l.acceptor.async_accept(l.ctx, l.peer, [this, &l](const boost::system::error_code& ec, tcp::socket socket) {
    onAccept(l, ec, std::move(socket));
  });
}

// A failed accept (too many open files, say) is logged and tried again after a pause that
// grows while the failures go on; it never ends the server.
void Server::Impl::onAccept(Listener& l, const boost::system::error_code& ec, tcp::socket socket) {
  if (stopped || ec == asio::error::operation_aborted) return;
  if (ec) {
    if (ec.value() == ECONNABORTED || ec.value() == EINTR) return acceptNext(l);
    auto floor = temporaryAcceptError(ec) ? kFirstRetry : std::chrono::milliseconds(100);
    l.delay = std::max(floor, std::min<std::chrono::milliseconds>(l.delay * 2, kLastRetry));
    logf("http: Accept error: accept: {}; retrying in {}ms", errorText(ec), l.delay.count());
    l.retry.expires_after(l.delay);
    l.retry.async_wait([this, &l](const boost::system::error_code& e) {
      if (!e && !stopped) acceptNext(l);
    });
    return;
  }
  l.delay = std::chrono::milliseconds(0);
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  std::make_shared<Connection>(tcp::socket(std::move(socket)), handler, l.peer)->start();
  acceptNext(l);
}

folio::Status Server::Impl::bind(Listener& l, const tcp::endpoint& ep, const std::string& addr) {
  boost::system::error_code ec;
  tcp::acceptor& a = l.acceptor;
  a.open(ep.protocol(), ec);
  if (ec) return folio::fail("listen tcp " + addr + ": socket: " + errorText(ec));
  if (ep.address().is_v6()) a.set_option(asio::ip::v6_only(false), ec);
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  int one = 1;
  ::setsockopt(a.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  a.bind(ep, ec);
  if (ec) {
    a.close();
    return folio::fail("listen tcp " + addr + ": bind: " + errorText(ec));
  }
  a.listen(kBacklog, ec);
  if (ec) {
    a.close();
    return folio::fail("listen tcp " + addr + ": listen: " + errorText(ec));
  }
  return {};
}

// Sharing a port through SO_REUSEPORT would also let another process of this user join
// it silently; a first, plain bind makes a port that anyone holds fail as "in use", and
// picks the port when none is given.
folio::Status Server::Impl::bindAll(const tcp::endpoint& ep, const std::string& addr) {
  tcp::endpoint bound = ep;
  {
    boost::system::error_code ec;
    tcp::acceptor probe(*contexts[0]);
    probe.open(ep.protocol(), ec);
    if (ec) return folio::fail("listen tcp " + addr + ": socket: " + errorText(ec));
    if (ep.address().is_v6()) probe.set_option(asio::ip::v6_only(false), ec);
    probe.set_option(tcp::acceptor::reuse_address(true), ec);
    probe.bind(ep, ec);
    if (ec) return folio::fail("listen tcp " + addr + ": bind: " + errorText(ec));
    bound = probe.local_endpoint(ec);
    if (ec) return folio::fail("listen tcp " + addr + ": " + errorText(ec));
  }
  for (auto& l : listeners) {
    if (auto err = bind(*l, bound, addr)) {
      boost::system::error_code ignored;
      for (auto& other : listeners) other->acceptor.close(ignored);
      return err;
    }
  }
  return {};
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options.threads)) {}

Server::~Server() {
  stop();
  impl_->listeners.clear();
  impl_->trimTimer.reset();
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
    auto err = impl_->bindAll(tcp::endpoint(asio::ip::address_v6::any(), *port), addr);
    if (err && err->message.find(": socket: ") != std::string::npos)
      err = impl_->bindAll(tcp::endpoint(asio::ip::address_v4::any(), *port), addr);
    if (err) return *err;
  } else {
    boost::system::error_code ec;
    tcp::resolver resolver(*impl_->contexts[0]);
    auto found = resolver.resolve(host, "", asio::ip::resolver_base::passive, ec);
    if (ec || found.empty()) return folio::Error{"listen tcp: lookup " + host + ": " + errorText(ec)};
    tcp::endpoint ep = found.begin()->endpoint();
    ep.port(*port);
    if (auto err = impl_->bindAll(ep, addr)) return *err;
  }
  boost::system::error_code ec;
  auto local = impl_->listeners[0]->acceptor.local_endpoint(ec);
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
  if (!impl_->listeners[0]->acceptor.is_open()) return folio::fail("http: Server is not listening");
  for (auto& l : impl_->listeners) asio::post(l->ctx, [impl = impl_.get(), &l = *l] { impl->acceptNext(l); });
  asio::post(*impl_->contexts[0], [impl = impl_.get()] { impl->scheduleTrim(); });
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
