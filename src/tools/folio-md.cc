// folio-md: renders Markdown from standard input to an HTML fragment on
// standard output, with the same engine as the server's Markdown pages.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "md/render.h"
#include "sys/fd.h"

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
    ssize_t n = sys::retryOnEintr([&] { return read(STDIN_FILENO, input.data() + size, input.size() - size); });
    if (n == 0) break;
    if (n < 0) return false;
    size += static_cast<std::size_t>(n);
  }
  input.resize(size);
  return true;
}

// Standard output in large writes, as the page's pieces come; a failed
// write is remembered and what follows is dropped.
class StdoutSink : public md::PageSink {
 public:
  StdoutSink() : buf_(new char[kSize]) {}
  void write(std::string_view piece) override {
    if (piece.size() > kSize - used_) {
      flush();
      if (piece.size() >= kSize) {
        writeAll(piece);
        return;
      }
    }
    std::memcpy(buf_.get() + used_, piece.data(), piece.size());
    used_ += piece.size();
  }
  // True when every byte was written.
  bool flush() {
    writeAll(std::string_view(buf_.get(), used_));
    used_ = 0;
    return ok_;
  }

 private:
  // A few of the engine's pieces per write; only what is used is touched.
  static constexpr std::size_t kSize = 64 << 10;
  void writeAll(std::string_view s) {
    while (ok_ && !s.empty()) {
      ssize_t n = sys::retryOnEintr([&] { return ::write(STDOUT_FILENO, s.data(), s.size()); });
      if (n <= 0) {
        ok_ = false;
        return;
      }
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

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
  StdoutSink out;
  md::RenderMarkdown(input, out);
  if (!out.flush()) {
    std::perror("folio-md: writing standard output");
    return 1;
  }
  return 0;
}
