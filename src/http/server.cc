#include "http/server.h"

#include <netdb.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/asio.h"
#include "http/connection.h"
#include "http/log.h"
#include "http/memory_trim.h"
#include "http/stack_pool.h"
#include "work/pool.h"

namespace http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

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

bool temporaryAcceptError(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Errors of the connection being accepted, not of the listener: take the next one.
bool connectionAcceptError(int err) {
  return err == ECONNABORTED || err == EINTR || err == EPROTO || err == EPERM || err == ENETDOWN ||
         err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH || err == EOPNOTSUPP ||
         err == ENETUNREACH;
}

}  // namespace

// One I/O thread: its context, its accepting socket (all bound to the same port with
// SO_REUSEPORT: the kernel spreads new connections over the threads, and each connection
// lives on the thread that accepted it, with no hand-over), and its connections.
struct IoThread {
  explicit IoThread(const Timeouts& timeouts)
      : conns(timeouts), guard(asio::make_work_guard(ctx)), acceptor(ctx), retry(ctx), sweep(ctx) {}
  ConnectionSet conns;  // outlives the context, whose handlers hold its connections
  // One thread runs it, and only that thread touches its sockets and timers: the reactor
  // needs no locks (posting from other threads stays safe).
  asio::io_context ctx{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  asio::steady_timer sweep;
  tcp protocol = tcp::v6();            // of the accepting socket
  std::chrono::milliseconds delay{0};  // of the accept back-off
  bool drained = false;                // stopping, and its last connection has gone
  bool cut = false;                    // stopping, and the grace time is over
};

struct Server::Impl {
  Impl(Handler h, const ServerOptions& options)
      : handler(std::make_shared<const Handler>(std::move(h))), timeouts(options.timeouts) {
    int n = options.threads > 0 ? options.threads : static_cast<int>(work::usableCores());
    for (int i = 0; i < n; ++i) threads.push_back(std::make_unique<IoThread>(timeouts));
  }

  void waitForConnections(IoThread& t);
  void acceptBatch(IoThread& t);
  void acceptFailed(IoThread& t, int err);
  bool makeRoom(IoThread& t);
  bool logDue();
  void scheduleSweep(IoThread& t);
  void sweep(IoThread& t);
  void scheduleTrim();
  void waitForSignal();
  void beginShutdown(const char* why);
  void finishShutdown();
  folio::Status bind(tcp::acceptor& a, const tcp::endpoint& ep, const std::string& addr);
  folio::Status bindAll(const tcp::endpoint& ep, const std::string& addr);
  asio::io_context& main() { return threads[0]->ctx; }

  std::shared_ptr<const Handler> handler;
  Timeouts timeouts;
  std::vector<std::unique_ptr<IoThread>> threads;
  std::optional<asio::steady_timer> trimTimer;
  std::optional<asio::signal_set> signals;
  std::atomic<bool> stopped{false};
  std::atomic<int> trimPending{0};  // threads yet to trim their arena
  std::atomic<int64_t> lastAcceptLog{0};  // steady time in ms of the last accept error logged

  // The graceful stop.
  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> cutting{false};  // closing every connection: the grace time is over
  std::atomic<int> busyThreads{0};   // threads that still have connections
  std::atomic<size_t> inFlight{0};   // connections serving a request when the stop began
  std::atomic<size_t> cutOff{0};     // connections closed at the end of the grace time
  std::chrono::steady_clock::time_point deadline;
  const char* reason = "";
};

// Once a second: each thread gives back the coroutine stacks it did not need, and when a
// trim is due every thread trims its own arena.
void Server::Impl::scheduleTrim() {
  if (!trimTimer) trimTimer.emplace(main());
  trimTimer->expires_after(std::chrono::seconds(1));
  trimTimer->async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopped) return;
    bool trim = trimPending == 0 && trimIsDue();
    if (trim) {
      beginTrim();
      trimPending = static_cast<int>(threads.size() + work::shared().size());
      trimWorkerMemory([this] {
        if (--trimPending == 0) endTrim();
      });
    }
    for (auto& t : threads) {
      asio::post(t->ctx, [this, trim] {
        releaseIdleStacks();
        if (!trim) return;
        trimThreadMemory();
        if (--trimPending == 0) endTrim();
      });
    }
    scheduleTrim();
  });
}

// The sweep's period: a fraction of the shortest time-out, so that none is overrun by much
// (short ones are for tests), and quick while a stop waits for the last connections.
std::chrono::milliseconds sweepPeriod(const Timeouts& t, bool stopping) {
  using std::chrono::milliseconds;
  if (stopping) return milliseconds(20);
  milliseconds shortest = std::min({t.head, t.idle, t.progress});
  return std::clamp<milliseconds>(shortest / 4, milliseconds(5), limits::kSweep);
}

void Server::Impl::scheduleSweep(IoThread& t) {
  t.sweep.expires_after(sweepPeriod(timeouts, shuttingDown));
  t.sweep.async_wait([this, &t](const boost::system::error_code& ec) {
    if (!ec) sweep(t);
  });
}

void Server::Impl::sweep(IoThread& t) {
  auto now = std::chrono::steady_clock::now();
  t.conns.sweep(now);
  if (t.conns.stopping()) {
    if ((cutting || now >= deadline) && !t.cut) {
      // Once: what stays open after it waits for a worker job, and ends when that is done.
      t.cut = true;
      if (!cutting.exchange(true)) {
        for (auto& other : threads)
          if (other.get() != &t) asio::post(other->ctx, [this, &o = *other] { sweep(o); });
      }
      cutOff += t.conns.size();
      t.conns.closeAll();
    }
    if (t.conns.size() == 0 && !t.drained) {
      t.drained = true;
      if (--busyThreads == 0) return finishShutdown();
    }
  }
  scheduleSweep(t);
}

void Server::Impl::waitForConnections(IoThread& t) {
  t.acceptor.async_wait(tcp::acceptor::wait_read, [this, &t](const boost::system::error_code& ec) {
    if (ec || stopped || shuttingDown) return;
    acceptBatch(t);
  });
}

// Takes the connections waiting to be accepted, up to a batch, each with its descriptor
// non-blocking from the start.
void Server::Impl::acceptBatch(IoThread& t) {
  int listener = t.acceptor.native_handle();
  for (int i = 0; i < limits::kAcceptBatch; ++i) {
    tcp::endpoint peer;
    socklen_t length = static_cast<socklen_t>(peer.capacity());
    int fd = ::accept4(listener, peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return waitForConnections(t);
      if (connectionAcceptError(err)) continue;
      if (err == EMFILE || err == ENFILE) {
        // The connections this batch took have not read yet: they get their turn before any
        // is taken for idle, and the accept is tried again after them.
        if (i > 0) return asio::post(t.ctx, [this, &t] {
            if (!stopped && !shuttingDown) acceptBatch(t);
          });
        if (makeRoom(t)) continue;
      }
      return acceptFailed(t, err);
    }
    peer.resize(length);
    t.delay = std::chrono::milliseconds(0);
    std::make_shared<Connection>(t.ctx, t.protocol, fd, handler, t.conns, peer)->start();
  }
  asio::post(t.ctx, [this, &t] {
    if (!stopped && !shuttingDown) acceptBatch(t);
  });
}

// Out of descriptors: the connections that have waited longest for a request make room,
// as a browser's spare connections are the cheapest to lose. This thread's first; when it
// has none, the other threads close some of theirs, and this one retries after its pause.
bool Server::Impl::makeRoom(IoThread& t) {
  if (size_t closed = t.conns.closeIdle(limits::kEvictBatch)) {
    if (logDue()) logf("http: Accept error: accept: too many open files; closed {} idle connections", closed);
    return true;
  }
  for (auto& other : threads)
    if (other.get() != &t) asio::post(other->ctx, [&o = *other] { o.conns.closeIdle(limits::kEvictBatch); });
  return false;
}

// A failed accept (too many open files, say) is tried again after a pause that grows while
// the failures go on; it never ends the server. It is logged when a pause begins, at most
// once a second.
void Server::Impl::acceptFailed(IoThread& t, int err) {
  auto floor = temporaryAcceptError(err) ? limits::kFirstAcceptRetry : std::chrono::milliseconds(100);
  bool first = t.delay.count() == 0;
  t.delay = std::max(floor, std::min<std::chrono::milliseconds>(t.delay * 2, limits::kLastAcceptRetry));
  if (first && logDue()) {
    logf("http: Accept error: accept: {}; retrying in {}ms",
         errorText(boost::system::error_code(err, boost::system::system_category())), t.delay.count());
  }
  t.retry.expires_after(t.delay);
  t.retry.async_wait([this, &t](const boost::system::error_code& e) {
    if (!e && !stopped && !shuttingDown) acceptBatch(t);
  });
}

void Server::Impl::waitForSignal() {
  signals->async_wait([this](const boost::system::error_code& ec, int number) {
    if (ec) return;
    beginShutdown(number == SIGINT ? "SIGINT" : "SIGTERM");
    waitForSignal();
  });
}

// Accept errors come in floods: one line a second tells the operator enough.
bool Server::Impl::logDue() {
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t last = lastAcceptLog.load();
  return (last == 0 || now - last >= 1000) && lastAcceptLog.compare_exchange_strong(last, now);
}

void Server::Impl::beginShutdown(const char* why) {
  if (shuttingDown.exchange(true)) {
    cutting = true;  // asked again: no more waiting
    return;
  }
  reason = why;
  deadline = std::chrono::steady_clock::now() + timeouts.stopGrace;
  busyThreads = static_cast<int>(threads.size());
  for (auto& t : threads) {
    asio::post(t->ctx, [this, &t = *t] {
      boost::system::error_code ignored;
      t.acceptor.close(ignored);
      t.retry.cancel();
      t.conns.stop();
      size_t closed = t.conns.closeUnserved();
      inFlight += t.conns.size() - closed;
      t.sweep.cancel();  // the next sweep comes at once, then at the stop's pace
      scheduleSweep(t);
    });
  }
}

// One line when the stop had requests to wait for; an idle server stops without a word.
void Server::Impl::finishShutdown() {
  size_t cut = cutOff.load();
  if (cut == 0 && inFlight > 0) {
    logf("http: Server shut down ({}): the {} requests in flight finished", reason, inFlight.load());
  } else if (cut > 0) {
    logf("http: Server shut down ({}): {} connections cut off after {}s", reason, cut,
         std::chrono::duration_cast<std::chrono::seconds>(timeouts.stopGrace).count());
  }
  stopped = true;
  for (auto& t : threads) {
    asio::post(t->ctx, [&t = *t] {
      t.guard.reset();
      t.ctx.stop();
    });
  }
}

folio::Status Server::Impl::bind(tcp::acceptor& a, const tcp::endpoint& ep, const std::string& addr) {
  boost::system::error_code ec;
  a.open(ep.protocol(), ec);
  if (ec) return folio::fail("listen tcp " + addr + ": socket: " + errorText(ec), folio::Errc::noSocket);
  if (ep.address().is_v6()) a.set_option(asio::ip::v6_only(false), ec);
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  int one = 1;
  ::setsockopt(a.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  a.bind(ep, ec);
  if (ec) {
    a.close();
    return folio::fail("listen tcp " + addr + ": bind: " + errorText(ec));
  }
  a.listen(limits::kBacklog, ec);
  if (!ec) a.non_blocking(true, ec);  // accepts are tried until the queue is empty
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
    tcp::acceptor probe(main());
    probe.open(ep.protocol(), ec);
    if (ec) return folio::fail("listen tcp " + addr + ": socket: " + errorText(ec), folio::Errc::noSocket);
    if (ep.address().is_v6()) probe.set_option(asio::ip::v6_only(false), ec);
    probe.set_option(tcp::acceptor::reuse_address(true), ec);
    probe.bind(ep, ec);
    if (ec) return folio::fail("listen tcp " + addr + ": bind: " + errorText(ec));
    bound = probe.local_endpoint(ec);
    if (ec) return folio::fail("listen tcp " + addr + ": " + errorText(ec));
  }
  for (auto& t : threads) {
    t->protocol = bound.protocol();
    if (auto err = bind(t->acceptor, bound, addr)) {
      boost::system::error_code ignored;
      for (auto& other : threads) other->acceptor.close(ignored);
      return err;
    }
  }
  return {};
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

// A coroutine may still wait for a job on the worker pool: the job uses the coroutine's
// frame and wakes it through its context, so both stay until the pool has run it.
Server::~Server() {
  stop();
  work::shared().waitUntilIdle();
  impl_->trimTimer.reset();
  impl_->signals.reset();
  impl_->threads.clear();
}

folio::Result<uint16_t> Server::listen(const std::string& addr) {
  raiseFileLimit();
  ignoreBrokenPipes();
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos)
    return folio::Error{"listen tcp: address " + addr + ": missing port in address"};
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return folio::Error{"listen tcp: address " + addr + ": too many colons in address"};
  }
  auto port = parsePort(addr.substr(colon + 1));
  if (!port) return folio::Error{"listen tcp: " + port.error().message};

  if (host.empty()) {
    // All interfaces: one IPv6 socket that takes IPv4 too, or IPv4 alone without IPv6.
    auto err = impl_->bindAll(tcp::endpoint(asio::ip::address_v6::any(), *port), addr);
    if (err && err->code == folio::Errc::noSocket)
      err = impl_->bindAll(tcp::endpoint(asio::ip::address_v4::any(), *port), addr);
    if (err) return *err;
  } else {
    boost::system::error_code ec;
    tcp::resolver resolver(impl_->main());
    auto found = resolver.resolve(host, "", asio::ip::resolver_base::passive, ec);
    if (ec || found.empty()) return folio::Error{"listen tcp: lookup " + host + ": " + errorText(ec)};
    tcp::endpoint ep = found.begin()->endpoint();
    ep.port(*port);
    if (auto err = impl_->bindAll(ep, addr)) return *err;
  }
  boost::system::error_code ec;
  auto local = impl_->threads[0]->acceptor.local_endpoint(ec);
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
  Impl& impl = *impl_;
  if (!impl.threads[0]->acceptor.is_open()) return folio::fail("http: Server is not listening");
  for (auto& t : impl.threads) {
    asio::post(t->ctx, [&impl, &t = *t] {
      impl.acceptBatch(t);
      impl.scheduleSweep(t);
    });
  }
  asio::post(impl.main(), [&impl] { impl.scheduleTrim(); });
  std::vector<std::thread> others;
  for (size_t i = 1; i < impl.threads.size(); ++i)
    others.emplace_back([ctx = &impl.threads[i]->ctx] { runContext(*ctx); });
  runContext(impl.main());
  for (auto& t : others) t.join();
  return {};
}

void Server::stop() {
  if (impl_->stopped.exchange(true)) return;
  for (auto& t : impl_->threads) {
    t->guard.reset();
    t->ctx.stop();
  }
}

void Server::shutdown() {
  asio::post(impl_->main(), [impl = impl_.get()] { impl->beginShutdown("shutdown"); });
}

void Server::shutdownOnSignals() {
  impl_->signals.emplace(impl_->main(), SIGTERM, SIGINT);
  impl_->waitForSignal();
}

}  // namespace http
