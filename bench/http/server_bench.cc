// A trivial handler on the server, for measuring the server alone with wrk:
//   folio-server-bench PORT FILE [THREADS]
// answers every request with FILE (opened per request, sent with sendFile, as the static
// file handler does), or with "/write" in the path with 1 KiB written from memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/server.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT FILE [THREADS]\n", argv[0]);
    return 2;
  }
  std::string file = argv[2];
  int threads = argc > 3 ? std::atoi(argv[3]) : 0;
  static const std::string kMemory(1024, 'm');
  http::Server server(
      [file](http::ResponseWriter& w, http::Request& r) {
        if (r.url.path.find("/write") != std::string::npos) {
          w.header().set("Content-Type", "text/plain");
          w.write(kMemory);
          return;
        }
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          w.writeHeader(404);
          return;
        }
        struct stat st {};
        ::fstat(fd, &st);
        w.header().set("Content-Type", "text/plain; charset=utf-8");
        w.header().set("Content-Length", std::to_string(st.st_size));
        w.sendFile(fd, 0, static_cast<uint64_t>(st.st_size));
        ::close(fd);
      },
      http::ServerOptions{threads});
  auto port = server.listen(":" + std::string(argv[1]));
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().message.c_str());
    return 1;
  }
  server.run();
  return 0;
}
