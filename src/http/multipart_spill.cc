// Spilling: file parts that do not stay in memory go to unnamed temporary files, and a part's
// content, wherever it is, is copied to its target.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "http/limits.h"
#include "http/multipart.h"
#include "http/multipart_internal.h"
#include "sys/errno_text.h"
#include "work/offload.h"

namespace http {
namespace {

// An unnamed file in the temporary directory: nothing is left behind, whatever happens to
// the request or the process. Where the file system cannot make one, a "multipart-" name is
// made and removed at once.
// The unnamed file gets the mode a new file of the tree gets, as it may become one.
folio::Result<sys::Fd> createTemp(std::string& name, bool& linkable) {
  std::string dir = tempDir();
  name = dir + "/multipart-";
  sys::Fd fd(sys::retryOnEintr([&] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); }));
  linkable = fd.valid();
  if (fd.valid()) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return sys::pathError("open", name, errno);
  }
  std::string path = name + "XXXXXX";
  fd.reset(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd.valid()) return sys::pathError("open", path, errno);
  ::unlink(path.c_str());
  name = path;
  return fd;
}

}  // namespace

folio::Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = sys::retryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return sys::pathError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Moves what a file part has in memory, and the bytes read after it, to a new temporary file,
// on the worker pool; the memory goes back to the form.
folio::Status MultipartReader::spill(FileHeader& fh, int64_t inMemory, std::string_view pending,
                                     std::string& name) {
  folio::Status result = work::offload(yield_, [&]() -> folio::Status {
    auto tmp = createTemp(name, fh.tmpLinkable);
    if (!tmp) return tmp.error();
    fh.tmp = std::move(*tmp);
    for (const std::string& block : fh.blocks) {
      if (auto err = writeAll(fh.tmp.get(), block, name)) return err;
    }
    return writeAll(fh.tmp.get(), pending, name);
  });
  fh.blocks.clear();
  fh.blocks.shrink_to_fit();
  memory_->give(inMemory);
  return result;
}

folio::Status FileHeader::copyTo(int fd, const std::string& path) const {
  if (!onDisk()) {
    for (const std::string& block : blocks) {
      if (auto err = writeAll(fd, block, path)) return err;
    }
    return {};
  }
  // In the kernel where it can; plain reads and writes across file systems that refuse it.
  loff_t inOff = 0;
  while (inOff < size) {
    size_t want = static_cast<size_t>(std::min<int64_t>(size - inOff, 1 << 30));
    ssize_t n =
        sys::retryOnEintr([&] { return ::copy_file_range(tmp.get(), &inOff, fd, nullptr, want, 0); });
    if (n > 0) continue;
    if (n == 0) return folio::fail("read " + path + ": unexpected EOF");
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      return sys::pathError("write", path, errno);
    }
    break;
  }
  auto buf = std::make_unique<char[]>(limits::kMultipartInput);
  while (inOff < size) {
    size_t want = static_cast<size_t>(std::min<int64_t>(size - inOff, limits::kMultipartInput));
    ssize_t n = sys::retryOnEintr([&] { return ::pread(tmp.get(), buf.get(), want, inOff); });
    if (n < 0) return sys::pathError("read", path, errno);
    if (n == 0) return folio::fail("read " + path + ": unexpected EOF");
    if (auto err = writeAll(fd, std::string_view(buf.get(), static_cast<size_t>(n)), path))
      return err;
    inOff += n;
  }
  return {};
}

std::string tempDir() {
  const char* dir = ::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace http
