#include "http/file_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/conditional.h"
#include "http/content_type.h"
#include "http/listing.h"
#include "http/log.h"
#include "http/ranges.h"
#include "http/replies.h"
#include "http/sniff.h"
#include "sys/errno_text.h"
#include "sys/fd.h"
#include "text/path.h"
#include "work/limits.h"
#include "work/offload.h"

namespace http {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block the open
constexpr int64_t kSmallFile = 4096;  // read whole when sniffing anyway: one read, no sendfile

// A redirect relative to the request path, sent as it is (no resolving or escaping) and with
// no body, so that it also works below a path prefix that the handler does not know.
void localRedirect(ResponseWriter& w, const Request& r, std::string target) {
  keepOnlyStageType(w);
  if (!r.url.rawQuery.empty()) target += "?" + r.url.rawQuery;
  w.header().set("Location", std::move(target));
  w.writeHeader(301);
}

// The error reply for a failed open or stat: missing is 404, refused is 403, the rest 500.
void replyForErrno(ResponseWriter& w, int err) {
  if (err == ENOENT) return error(w, "404 page not found", 404);
  if (err == EACCES || err == EPERM) return error(w, "403 Forbidden", 403);
  error(w, "500 Internal Server Error", 500);
}

// An open that failed with ENOTDIR counts as missing when some element on the way is no
// directory (a file asked for as if it were one). Other failures (EMFILE, EIO, ...) stay what
// they are and answer 500.
int classifyOpenError(int err, const std::string& fullName) {
  if (err != ENOTDIR) return err;
  for (size_t end = fullName.find('/', 1);; end = fullName.find('/', end + 1)) {
    std::string prefix = fullName.substr(0, end);
    struct stat st;
    if (::stat(prefix.c_str(), &st) != 0) return err;
    if (!S_ISDIR(st.st_mode)) return ENOENT;
    if (end == std::string::npos) return err;
  }
}

// The first bytes of a file, read once for sniffing; a small file is read whole, so that its
// body needs no second read.
struct Prefix {
  std::string bytes;
  bool whole = false;
};

Prefix readPrefix(int fd, int64_t size) {
  Prefix p;
  size_t want = size <= kSmallFile ? static_cast<size_t>(size) : kSniffLength;
  p.bytes.resize(want);
  size_t got = 0;
  while (got < want) {
    ssize_t n = sys::retryOnEintr(
        [&] { return ::pread(fd, p.bytes.data() + got, want - got, static_cast<off_t>(got)); });
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  p.bytes.resize(got);
  p.whole = static_cast<int64_t>(got) == size;
  return p;
}

// The type a file goes out with (decideContentType); sniffing leaves the bytes it read in
// prefix.
std::string contentType(ResponseWriter& w, std::string_view name, int fd, int64_t size,
                        Prefix& prefix) {
  return decideContentType(w, name, [&] {
    prefix = readPrefix(fd, size);
    return detectContentType(std::string_view(prefix.bytes).substr(0, kSniffLength));
  });
}

void sendRanges(ResponseWriter& w, const Request& r, int fd, const std::vector<ByteRange>& ranges,
                const ByteRangesBody& body) {
  if (r.isHead()) return;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (w.write(body.partHead(ranges[i], i == 0))) return;
    if (w.sendFile(fd, ranges[i].start, static_cast<uint64_t>(ranges[i].length))) return;
  }
  (void)w.write(body.closing());
}

// A regular file's answer: conditions, type, ranges, then the bytes.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, const struct stat& st,
                  int fd) {
  int64_t mtime = st.st_mtim.tv_sec;
  setLastModified(w, mtime);
  Preconditions pre = checkPreconditions(w, r, mtime);
  if (pre.done) return;

  int64_t size = S_ISREG(st.st_mode) ? st.st_size : 0;  // devices and FIFOs send nothing
  Prefix prefix;
  std::string type = contentType(w, name, fd, size, prefix);

  // An empty file has no byte that any range could select: every range form is a 416.
  RangeSpec spec = parseRange(pre.range, size);
  if (spec.error != RangeError::None) {
    if (spec.error == RangeError::NoOverlap)
      w.header().set("Content-Range", "bytes */" + std::to_string(size));
    return error(
        w,
        spec.error == RangeError::NoOverlap ? "invalid range: failed to overlap" : "invalid range",
        416);
  }
  // Ranges that add up to more than the file are no sensible request: the whole file instead.
  if (sumRangesSize(spec.ranges) > size) spec.ranges.clear();

  int status = 200;
  int64_t start = 0, length = size;
  std::optional<ByteRangesBody> multi;
  if (spec.ranges.size() == 1) {
    status = 206;
    start = spec.ranges[0].start;
    length = spec.ranges[0].length;
    w.header().set("Content-Range", spec.ranges[0].contentRange(size));
  } else if (spec.ranges.size() > 1) {
    status = 206;
    multi.emplace(type, size);
    length = multi->length(spec.ranges);
    w.header().set("Content-Type", "multipart/byteranges; boundary=" + multi->boundary());
  }
  w.header().set("Accept-Ranges", "bytes");
  if (w.header().get("Content-Encoding").empty())
    w.header().set("Content-Length", std::to_string(length));
  w.writeHeader(status);
  if (multi) return sendRanges(w, r, fd, spec.ranges, *multi);
  if (r.isHead() || length == 0) return;
  if (prefix.whole && length == size) {
    (void)w.write(prefix.bytes);
  } else {
    (void)w.sendFile(fd, start, static_cast<uint64_t>(length));
  }
}

// A directory without index.html: Last-Modified and its listing, or 304.
void serveListing(ResponseWriter& w, const Request& r, sys::Fd dir, const std::string& fullName,
                  const struct stat& st) {
  int64_t mtime = st.st_mtim.tv_sec;
  if (checkIfModifiedSince(r, mtime) == Cond::False) return writeNotModified(w);
  setLastModified(w, mtime);
  // A large directory is read and sorted on a worker, while this request's I/O thread serves
  // others.
  auto body = st.st_size <= work::kInlineDirectoryBytes
                  ? readListing(std::move(dir), fullName)
                  : work::offload(r.yield, [&] { return readListing(std::move(dir), fullName); });
  if (!body) {
    logf("http: error reading directory: {}", body.error().message);
    return error(w, "Error reading directory", 500);
  }
  w.header().set("Content-Type", "text/html; charset=utf-8");
  (void)w.write(*body);
}

void serveFile(ResponseWriter& w, Request& r, const std::string& root) {
  std::string& urlPath = r.url.path;
  if (urlPath.empty() || urlPath[0] != '/') urlPath.insert(0, "/");
  constexpr std::string_view kIndex = "/index.html";
  if (urlPath.size() >= kIndex.size() &&
      urlPath.compare(urlPath.size() - kIndex.size(), kIndex.size(), kIndex) == 0)
    return localRedirect(w, r, "./");

  std::string name = text::cleanPath(urlPath);
  // A NUL would end the path early at the system call and name a shorter path than asked.
  if (name.find('\0') != std::string::npos) return error(w, "500 Internal Server Error", 500);
  std::string fullName = text::cleanPath(root + name);

  sys::Fd f = sys::Fd::open(fullName.c_str(), kOpenFlags);
  if (!f.valid()) return replyForErrno(w, classifyOpenError(errno, fullName));
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return replyForErrno(w, errno);

  bool slash = urlPath.back() == '/';
  if (S_ISDIR(st.st_mode) && !slash)
    return localRedirect(w, r, std::string(text::baseName(urlPath)) + "/");
  if (!S_ISDIR(st.st_mode) && slash) {
    std::string_view base = text::baseName(urlPath);
    if (base == "/" || base == ".")
      return error(w, "http: attempting to traverse a non-directory", 500);
    return localRedirect(w, r, "../" + std::string(base));
  }

  std::string_view fileName = text::baseName(fullName);
  if (S_ISDIR(st.st_mode)) {
    std::string indexName = (fullName == "/" ? "" : fullName) + std::string(kIndex);
    sys::Fd index = sys::Fd::open(indexName.c_str(), kOpenFlags);
    struct stat indexSt;
    if (index.valid() && ::fstat(index.get(), &indexSt) == 0) {
      f = std::move(index);
      st = indexSt;
      fullName = std::move(indexName);
      fileName = "index.html";
    }
  }
  if (S_ISDIR(st.st_mode)) return serveListing(w, r, std::move(f), fullName, st);
  serveContent(w, r, fileName, st, f.get());
}

}  // namespace

Handler fileServer(std::string root) {
  if (root.empty()) root = ".";
  return [root = std::move(root)](ResponseWriter& w, Request& r) { serveFile(w, r, root); };
}

}  // namespace http
