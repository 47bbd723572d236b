#pragma once
// The HTTP/1.1 server: a listener on all interfaces and I/O threads, one per core, that
// serve every connection concurrently through one handler.
#include <cstdint>
#include <memory>
#include <string>

#include "http/limits.h"
#include "http/response_writer.h"
#include "text/error.h"

namespace http {

struct ServerOptions {
  int threads = 0;  // I/O threads; 0: one per core
  Timeouts timeouts;
};

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on addr, "[host]:port" (an empty host: all interfaces, IPv6 and IPv4;
  // an empty port or 0: a free one). Gives the port listened on.
  folio::Result<uint16_t> listen(const std::string& addr);
  // Serves until stop() or the end of shutdown(); blocks the calling thread, which is one
  // of the I/O threads.
  folio::Status run();
  // Ends run() from any thread; connections in progress are dropped.
  void stop();
  // The graceful stop, from any thread: no more accepting, connections waiting for a
  // request are closed, those serving one close once it is done (after the grace time of
  // the time-outs, they are closed too); then run() returns, after one line in the log
  // when there were requests to wait for.
  void shutdown();
  // SIGTERM and SIGINT start shutdown() (a second one closes every connection at once).
  // Call before run().
  void shutdownOnSignals();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
