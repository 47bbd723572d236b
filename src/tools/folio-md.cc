// folio-md: renders Markdown from standard input to an HTML fragment on
// standard output, with the same engine as the server's Markdown pages.
#include <cstdio>
#include <cstring>
#include <string>

#include "md/render.h"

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
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) input.append(buf, n);
  if (std::ferror(stdin)) {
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
