#include "server/tree_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "http/multipart.h"
#include "http/replies.h"
#include "server/fetch_metadata.h"
#include "server/limits.h"
#include "server/paths.h"
#include "sys/errno_text.h"
#include "sys/fd.h"
#include "text/escape.h"
#include "text/path.h"
#include "work/limits.h"
#include "work/offload.h"

namespace server {
namespace {

// A NUL byte would cut the name short in the system call and name another file: the request
// names no file at all, as the system would say of such a name.
folio::Status nulFail(std::string_view op, const std::string& path) {
  return folio::fail(sys::pathError(op, path, EINVAL).message, folio::Errc::badRequest);
}

bool hasNul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the complete unnamed file fd the name target; fails when the name exists.
int linkUnnamed(int fd, const std::string& target) {
  if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return errno;
  // Without the capability that AT_EMPTY_PATH needs, the descriptor's /proc link serves.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// A hidden name in dir for file systems without unnamed files; created exclusively, so it
// gets the permission bits of any new file.
sys::Fd createHidden(const std::string& dir, std::string& name) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = dir + "/.upload-" + std::to_string(gen());
    sys::Fd fd(sys::retryOnEintr(
        [&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return sys::Fd();
}

folio::Status nameError(const std::string& target, int err) {
  if (err == EEXIST) return folio::fail("already exists", folio::Errc::alreadyExists);
  return sys::pathError("open", target, err);
}

// Writes part into a new file of target's directory that gets target's name only when the
// whole part is in it; whatever fails, nothing stays behind.
folio::Status storeAtomically(const http::FileHeader& part, const std::string& target) {
  const std::string dir = parentOf(target);
  sys::Fd fd(sys::retryOnEintr(
      [&] { return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }));
  if (fd.valid()) {
    if (auto err = part.copyTo(fd.get(), target)) return err;
    if (int err = linkUnnamed(fd.get(), target)) return nameError(target, err);
    return {};
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return sys::pathError("open", target, errno);
  std::string hidden;
  fd = createHidden(dir, hidden);
  if (!fd.valid()) return sys::pathError("open", target, errno);
  folio::Status result = part.copyTo(fd.get(), target);
  if (!result && ::link(hidden.c_str(), target.c_str()) != 0) result = nameError(target, errno);
  ::unlink(hidden.c_str());
  return result;
}

// A form that cannot be read is one the client sent wrong, unless its error says otherwise
// (too large, a full disk while spooling it).
folio::Error formError(folio::Error err) {
  if (!err.code) err.code = folio::Errc::badRequest;
  return err;
}

// The page of directory dir (a request path), escaped as the listing escapes references, so
// that a "#", "?" or "%" in a name keeps its place.
void redirectToPage(http::ResponseWriter& w, http::Request& r, const std::string& dir) {
  http::redirect(w, r, text::escapePath(dir + "/"), 303);
}

}  // namespace

folio::Status storeFile(const http::FileHeader& part, const std::string& target) {
  // A part that already sits complete in an unnamed file on this file system only needs its name.
  if (part.onDisk() && part.tmpLinkable) {
    int err = linkUnnamed(part.tmp.get(), target);
    if (err == 0) return {};
    if (err != EXDEV) return nameError(target, err);
  }
  return storeAtomically(part, target);
}

std::string directoryOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return text::cleanPath(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
}

folio::Status upload(const std::string& root, http::ResponseWriter& w, http::Request& r) {
  if (auto err = mayUpload(r)) return err;
  auto form = http::parseMultipartForm(r, limits::kUploadMemory);
  if (!form) {
    // What is left of the body is read once more, as a form of its own.
    form = http::parseMultipartForm(r, limits::kSecondReadingMemory);
    if (!form) return formError(form.error());
  }
  const http::FileHeader* part = (*form)->firstFile("file");
  if (part == nullptr)
    return folio::fail(std::string(http::kErrMissingFile), folio::Errc::badRequest);

  const std::string dir = directoryOf(r.url.path);
  const std::string target = toRealPath(root, text::cleanPath(dir + "/" + part->filename));
  if (hasNul(target)) return nulFail("open", target);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return folio::fail("already exists", folio::Errc::alreadyExists);
    return sys::pathError("open", target, EISDIR);
  }
  // Writing a large part, or one that may need a copy across file systems, happens on a
  // worker, while this request's I/O thread serves others.
  auto store = [&] { return storeFile(*part, target); };
  const bool small = !part->onDisk() && part->size <= work::kInlineStoreBytes;
  if (auto err = small ? store() : work::offload(r.yield, store)) return err;
  redirectToPage(w, r, dir);
  return {};
}

folio::Status del(const std::string& root, http::ResponseWriter& w, http::Request& r) {
  if (auto err = mayDelete(r)) return err;
  const std::string dir = directoryOf(r.url.path);
  const std::string target = toRealPath(root, dir);
  // Everything else expects the root to exist while the server runs.
  if (target == toRealPath(root, "/"))
    return folio::fail("cannot delete the root directory", folio::Errc::refused);
  if (hasNul(target)) return nulFail("stat", target);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return sys::pathError("stat", target, errno);
  // A directory may hold a large tree: it is removed on a worker, while this request's I/O
  // thread serves others.
  auto remove = [&] { return removeAll(target); };
  if (auto err = S_ISDIR(st.st_mode) ? work::offload(r.yield, remove) : remove()) return err;
  redirectToPage(w, r, directoryOf(dir));
  return {};
}

namespace {

// One directory on the way down: its handle stays open while its entries are removed, so
// that no step ever follows a path (or a link swapped in meanwhile) from the top again.
struct Level {
  size_t parent;  // index of the level holding this directory (none for the first)
  std::string name;
  std::string display;
  sys::Fd fd;
  bool listed = false;
  int unlinkErr = 0;  // why the entry could not simply be unlinked
};

constexpr size_t kNoParent = static_cast<size_t>(-1);

int dirFdOf(const std::vector<Level>& stack, size_t parent, int top) {
  return parent == kNoParent ? top : stack[parent].fd.get();
}

// Unlinks every non-directory entry of the open directory and returns the subdirectories.
std::vector<std::string> removeEntries(const Level& level, folio::Status& first) {
  std::vector<std::string> dirs;
  int copy = ::dup(level.fd.get());
  DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
  if (d == nullptr) {
    if (copy >= 0) ::close(copy);
    if (!first) first = sys::pathError("open", level.display, errno);
    return dirs;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(level.fd.get(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
    int err = errno;
    struct stat st;
    if ((err == EISDIR || err == EPERM || err == EACCES) &&
        ::fstatat(level.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      dirs.push_back(name);
      continue;
    }
    if (!first) first = sys::pathError("unlinkat", level.display + "/" + name, err);
  }
  ::closedir(d);
  return dirs;
}

}  // namespace

folio::Status removeAll(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  const int unlinkErr = errno;
  if (unlinkErr != EISDIR && unlinkErr != EPERM && unlinkErr != EACCES) {
    return sys::pathError("unlinkat", path, unlinkErr);
  }
  const std::string parentDir = parentOf(path);
  sys::Fd top = sys::Fd::open(parentDir.c_str(), O_RDONLY | O_DIRECTORY);
  if (!top.valid()) return sys::pathError("open", parentDir, errno);

  std::vector<Level> stack;
  stack.push_back(
      {kNoParent, path.substr(path.rfind('/') + 1), path, sys::Fd(), false, unlinkErr});
  folio::Status first;
  while (!stack.empty()) {
    const size_t i = stack.size() - 1;
    const int parentFd = dirFdOf(stack, stack[i].parent, top.get());
    if (stack[i].listed) {
      if (::unlinkat(parentFd, stack[i].name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
          !first) {
        first = sys::pathError("unlinkat", stack[i].display, errno);
      }
      stack.pop_back();
      continue;
    }
    stack[i].listed = true;
    stack[i].fd = sys::Fd(sys::retryOnEintr([&] {
      return ::openat(parentFd, stack[i].name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!stack[i].fd.valid()) {
      int err = errno;
      if (err == ENOTDIR || err == ELOOP) {
        // No directory after all: the unlink's own failure is the one to report.
        if (!first) first = sys::pathError("unlinkat", stack[i].display, stack[i].unlinkErr);
        stack.pop_back();
        continue;
      }
      if (err != ENOENT && !first) first = sys::pathError("open", stack[i].display, err);
      continue;  // the removal of the directory itself still gets its try
    }
    for (std::string& name : removeEntries(stack[i], first)) {
      std::string display = stack[i].display + "/" + name;
      stack.push_back({i, std::move(name), std::move(display), sys::Fd(), false, EISDIR});
    }
  }
  return first;
}

}  // namespace server
