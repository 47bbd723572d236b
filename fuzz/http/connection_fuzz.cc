// The server's connections as a client sees them: arbitrary bytes (requests, pipelines,
// bodies, garbage) sent in pieces over loopback to an in-process server whose handler reads
// the body and answers. The sanitizers watch the connection code; the client checks that
// every answer starts with a status line and that the server ends the connection once the
// client has stopped sending.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "http/server.h"
#include "support/checks.h"

namespace {

using support::check;

uint16_t port = 0;

// Reads the body in small steps and answers with its size; "/stream" answers without a
// length, so that the chunked framing of the response is used too.
void handle(http::ResponseWriter& w, http::Request& r) {
  char buf[333];
  size_t total = 0;
  for (int i = 0; i < 10000; ++i) {
    auto got = r.body->read(buf, sizeof buf);
    if (!got || *got == 0) break;
    total += *got;
  }
  if (r.url.path == "/stream") {
    (void)w.write("part one ");
    (void)w.write(std::string(70000, 'x'));
  }
  (void)w.write(std::to_string(total) + " " + r.method + " " + r.url.path + "\n");
}

int connectLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  check(fd >= 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Never destroyed: its I/O threads still run while the process exits.
  static http::Server* server = new http::Server(handle, http::ServerOptions{2});
  auto p = server->listen("127.0.0.1:0");
  check(p.ok());
  port = *p;
  std::thread([] { (void)server->run(); }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] * 7u;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  int fd = connectLoopback();
  while (!in.empty()) {
    size_t n = std::min(piece, in.size());
    ssize_t sent = ::send(fd, in.data(), n, MSG_NOSIGNAL);
    if (sent <= 0) break;  // the server closed on bad input
    in.remove_prefix(static_cast<size_t>(sent));
  }
  ::shutdown(fd, SHUT_WR);

  std::string got;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    check(left > 0);  // the server must end a connection whose client stopped sending
    if (::poll(&p, 1, left) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!got.empty()) check(got.compare(0, 9, "HTTP/1.1 ") == 0 || got.compare(0, 9, "HTTP/1.0 ") == 0);
  return 0;
}
