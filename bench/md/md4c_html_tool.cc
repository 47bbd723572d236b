// md4c_html_tool: standard input to HTML on standard output through md4c,
// as md4c's own md2html program does (Debian ships the library without the
// program); written with the C library only, for a fair start-up.
#include <md4c-html.h>

#include <cstdio>
#include <cstdlib>

namespace {

void write(const MD_CHAR* text, MD_SIZE size, void*) { std::fwrite(text, 1, size, stdout); }

}  // namespace

int main() {
  std::size_t cap = 1 << 16, len = 0, n;
  char* in = static_cast<char*>(std::malloc(cap));
  while (in && (n = std::fread(in + len, 1, cap - len, stdin)) > 0) {
    len += n;
    if (len == cap) {
      cap *= 2;
      in = static_cast<char*>(std::realloc(in, cap));
    }
  }
  if (!in) return 1;
  int rc = md_html(in, static_cast<MD_SIZE>(len), write, nullptr, MD_DIALECT_GITHUB | MD_FLAG_LATEXMATHSPANS, 0);
  std::free(in);
  return rc == 0 ? 0 : 1;
}
