// folio-md: renders Markdown from standard input to an HTML fragment on
// standard output, with the same engine as the server's Markdown pages.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "md/render.h"

// Standard input whole; a file is read straight into room of its size, so
// that a large one is neither copied nor grown step by step.
bool readAll(std::string& input) {
  struct stat st {};
  std::size_t room = 65536;
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    room = static_cast<std::size_t>(st.st_size) + 1;
  }
  std::size_t size = 0;
  for (;;) {
    if (size == input.size()) input.resize(std::max(room, 2 * input.size()));
    ssize_t n = read(STDIN_FILENO, input.data() + size, input.size() - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size += static_cast<std::size_t>(n);
  }
  input.resize(size);
  return true;
}

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("folio-md %s\n", FOLIO_VERSION);
      return 0;
    }
    std::fprintf(stderr, "usage: %s < input.md > output.html\n       %s --version\n", argv[0], argv[0]);
    return 2;
  }
  std::string input;
  if (!readAll(input)) {
    std::perror("folio-md: reading standard input");
    return 1;
  }
  std::string out = md::RenderMarkdown(input);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("folio-md: writing standard output");
    return 1;
  }
  return 0;
}
