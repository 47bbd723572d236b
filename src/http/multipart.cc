#include "http/multipart.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "http/limits.h"
#include "text/escape.h"
#include "text/path.h"
#include "text/quote.h"
#include "text/trim.h"
#include "work/budgets.h"
#include "work/limits.h"
#include "work/offload.h"

namespace http {
namespace {

bool isTSpecial(unsigned char c) {
  return c != 0 && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr;
}
bool isTokenChar(unsigned char c) {
  return c > 0x20 && c < 0x7f && !isTSpecial(c);
}

// Leading white space as Unicode knows it, for the ASCII range and the two Latin-1 blanks.
std::string_view trimLeftSpace(std::string_view v) {
  while (!v.empty()) {
    unsigned char c = static_cast<unsigned char>(v[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      v.remove_prefix(1);
    } else if (c == 0xc2 && v.size() > 1 && (v[1] == '\x85' || v[1] == '\xa0')) {
      v.remove_prefix(2);
    } else {
      break;
    }
  }
  return v;
}

// White space cut off both ends: the Unicode blanks on the left, ASCII's on the right.
std::string_view trimSpace(std::string_view v) {
  return text::trimRight(trimLeftSpace(v), " \t\n\v\f\r");
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::pair<std::string_view, std::string_view> consumeToken(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && isTokenChar(static_cast<unsigned char>(v[i]))) ++i;
  return {v.substr(0, i), v.substr(i)};
}

// A token or a quoted string. An escape of a character that needs none is taken as a literal
// backslash (browsers send Windows paths unescaped). On failure rest is v itself.
std::pair<std::string, std::string_view> consumeValue(std::string_view v) {
  if (v.empty()) return {};
  if (v[0] != '"') {
    auto [token, rest] = consumeToken(v);
    return {std::string(token), rest};
  }
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') return {out, v.substr(i + 1)};
    if (c == '\\' && i + 1 < v.size() && isTSpecial(static_cast<unsigned char>(v[i + 1]))) {
      out += v[++i];
      continue;
    }
    if (c == '\r' || c == '\n') return {"", v};
    out += c;
  }
  return {"", v};  // no closing quote
}

struct Param {
  std::string name;
  std::string value;
  std::string_view rest;
};

// One "; name=value"; an empty name means v holds no parameter.
Param consumeMediaParam(std::string_view v) {
  std::string_view rest = trimLeftSpace(v);
  if (rest.empty() || rest[0] != ';') return {"", "", v};
  rest = trimLeftSpace(rest.substr(1));
  auto [name, afterName] = consumeToken(rest);
  if (name.empty()) return {"", "", v};
  rest = trimLeftSpace(afterName);
  if (rest.empty() || rest[0] != '=') return {"", "", v};
  rest = trimLeftSpace(rest.substr(1));
  auto [value, afterValue] = consumeValue(rest);
  if (value.empty() && afterValue == rest) return {"", "", v};
  return {lower(name), value, afterValue};
}

// Percent escapes resolved; false when one is malformed.
bool percentHexUnescape(std::string_view s, std::string& out) {
  auto decoded = text::unescapePath(s);
  if (!decoded) return false;
  out = std::move(*decoded);
  return true;
}

// charset'language'percent-encoded-text, for the charsets that need no conversion.
bool decode2231(std::string_view v, std::string& out) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = lower(v.substr(0, q1));
  if (charset != "us-ascii" && charset != "utf-8") return false;
  return percentHexUnescape(v.substr(q2 + 1), out);
}

// Joins "name*", "name*0", "name*1*", ... into params["name"].
void stitchContinuations(std::map<std::string, std::map<std::string, std::string>>& pieces,
                         std::map<std::string, std::string>& params) {
  for (auto& [name, map] : pieces) {
    if (auto it = map.find(name + "*"); it != map.end()) {
      std::string decoded;
      if (decode2231(it->second, decoded)) params[name] = decoded;
      continue;
    }
    std::string joined;
    bool valid = false;
    for (int n = 0;; ++n) {
      std::string simple = name + "*" + std::to_string(n);
      if (auto it = map.find(simple); it != map.end()) {
        valid = true;
        joined += it->second;
        continue;
      }
      auto it = map.find(simple + "*");
      if (it == map.end()) break;
      valid = true;
      std::string decoded;
      if (n == 0 ? decode2231(it->second, decoded) : percentHexUnescape(it->second, decoded)) {
        joined += decoded;
      }
    }
    if (valid) params[name] = joined;
  }
}

folio::Status checkMediaType(std::string_view s) {
  auto [type, rest] = consumeToken(s);
  if (type.empty()) return folio::fail("mime: no media type");
  if (rest.empty()) return {};
  if (rest[0] != '/') return folio::fail("mime: expected slash after first token");
  auto [subtype, after] = consumeToken(rest.substr(1));
  if (subtype.empty()) return folio::fail("mime: expected token after slash");
  if (!after.empty()) return folio::fail("mime: unexpected content after media subtype");
  return {};
}

// What a part's headers cost in memory, counted as the form's own bookkeeping would.
int64_t headerSize(const Header& h) {
  int64_t size = limits::kHeaderCost;
  for (const auto& field : h.fields()) {
    size += static_cast<int64_t>(field.name.size()) + limits::kHeaderFieldCost;
    for (const auto& v : field.values) size += static_cast<int64_t>(v.size());
  }
  return size;
}

folio::Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = sys::retryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return sys::pathError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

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

// ---- media types ----------------------------------------------------------------------------

folio::Result<MediaType> parseMediaType(std::string_view v) {
  std::string_view base = v.substr(0, v.find(';'));
  MediaType mt;
  mt.type = std::string(trimSpace(lower(base)));
  if (auto err = checkMediaType(mt.type)) return *err;

  std::map<std::string, std::map<std::string, std::string>> pieces;
  v.remove_prefix(base.size());
  while (!v.empty()) {
    v = trimLeftSpace(v);
    if (v.empty()) break;
    Param p = consumeMediaParam(v);
    if (p.name.empty()) {
      if (trimSpace(p.rest) == ";") break;  // a trailing semicolon is no error
      return folio::Error{"mime: invalid media parameter"};
    }
    auto* map = &mt.params;
    if (size_t star = p.name.find('*'); star != std::string::npos) {
      map = &pieces[p.name.substr(0, star)];
    }
    if (auto it = map->find(p.name); it != map->end() && it->second != p.value) {
      return folio::Error{"mime: duplicate parameter name"};
    }
    (*map)[p.name] = p.value;
    v = p.rest;
  }
  stitchContinuations(pieces, mt.params);
  return mt;
}

// ---- the body window ------------------------------------------------------------------------

struct MultipartReader::Input {
  enum class Fill { More, Eof, Error, Full };

  explicit Input(BodyReader& b) : body(b), buf(std::make_unique<char[]>(limits::kMultipartInput)) {}

  std::string_view window() const { return {buf.get() + beg, end - beg}; }
  void consume(size_t n) { beg += n; }

  Fill fill() {
    if (err) return Fill::Error;
    if (eof) return Fill::Eof;
    if (beg > 0) {
      std::memmove(buf.get(), buf.get() + beg, end - beg);
      end -= beg;
      beg = 0;
    }
    if (end == limits::kMultipartInput) return Fill::Full;
    auto got = body.read(buf.get() + end, limits::kMultipartInput - end);
    if (!got) {
      err = got.error();
      return Fill::Error;
    }
    if (*got == 0) {
      eof = true;
      return Fill::Eof;
    }
    end += *got;
    return Fill::More;
  }

  // The byte at the front, filling as needed; -1 at the end of the body or on an error.
  int peek() {
    while (beg == end) {
      if (fill() != Fill::More) return -1;
    }
    return static_cast<unsigned char>(buf[beg]);
  }

  BodyReader& body;
  std::unique_ptr<char[]> buf;
  size_t beg = 0;
  size_t end = 0;
  bool eof = false;
  folio::Status err;
};

namespace {

enum class LineKind { Line, Eof, TooLarge, Error };

// Appends piece to s, which may grow to at most cap bytes. Past the first MiB the room for
// all of cap is reserved at once: a large buffer then never doubles and copies (which would
// hold the old and the new one at the same time), and its pages are touched only as the
// bytes arrive.
void appendWithin(std::string& s, std::string_view piece, size_t cap) {
  constexpr size_t kSmall = 1 << 20;
  if (s.size() + piece.size() > kSmall && s.capacity() < cap) s.reserve(cap);
  s.append(piece);
}

}  // namespace

// ---- the memory a form holds ----------------------------------------------------------------

// What the form being read holds in memory: a small allowance of its own, the rest taken from
// the process's budget as the bytes arrive, so that many forms at once stay within it.
class MultipartReader::FormMemory {
 public:
  explicit FormMemory(work::Budget& budget) : lease_(budget) {}

  // Counts n more bytes; false, with nothing counted, when the budget has no room for them.
  bool take(int64_t n) {
    int64_t need = beyondAllowance(held_ + n) - beyondAllowance(held_);
    if (need > 0 && !lease_.tryGrow(need)) return false;
    held_ += n;
    return true;
  }
  void give(int64_t n) {
    n = std::clamp<int64_t>(n, 0, held_);
    lease_.shrink(beyondAllowance(held_) - beyondAllowance(held_ - n));
    held_ -= n;
  }
  // The share, for the form that keeps what it covers.
  work::Lease release() { return std::move(lease_); }

 private:
  static int64_t beyondAllowance(int64_t held) {
    return std::max<int64_t>(held - work::kFormAllowance, 0);
  }

  work::Lease lease_;
  int64_t held_ = 0;
};

// ---- the reader -----------------------------------------------------------------------------

MultipartReader::MultipartReader(BodyReader& body, std::string_view boundary, work::Yield* yield)
    : in_(std::make_unique<Input>(body)),
      yield_(yield),
      nlDashBoundary_("\r\n--" + std::string(boundary)),
      dashBoundary_("--" + std::string(boundary)),
      dashBoundaryDash_("--" + std::string(boundary) + "--") {}

MultipartReader::~MultipartReader() = default;

static std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  return s;
}

bool MultipartReader::isBoundaryLine(std::string_view line) {
  if (line.substr(0, dashBoundary_.size()) != dashBoundary_) return false;
  std::string_view rest = skipBlanks(line.substr(dashBoundary_.size()));
  // Bodies with bare line feeds occur in practice: the first delimiter decides.
  if (partsRead_ == 0 && rest == "\n") {
    nl_ = "\n";
    nlDashBoundary_ = "\n" + dashBoundary_;
  }
  return rest == nl_;
}

bool MultipartReader::isFinalBoundary(std::string_view line) const {
  if (line.substr(0, dashBoundaryDash_.size()) != dashBoundaryDash_) return false;
  std::string_view rest = skipBlanks(line.substr(dashBoundaryDash_.size()));
  return rest.empty() || rest == nl_;
}

namespace {

struct DelimiterLine {
  LineKind kind;
  std::string text;
  std::string err;
};

}  // namespace

folio::Result<bool> MultipartReader::nextPart(int64_t maxHeaderBytes, int64_t maxHeaders) {
  if (inPart_) {
    // What the caller left of the current part is skipped; its faults show up below.
    while (true) {
      auto chunk = readPart(limits::kMultipartInput);
      if (!chunk || chunk->empty()) break;
    }
    inPart_ = false;
  }
  if (dashBoundary_ == "--") return folio::Error{"multipart: boundary is empty"};

  auto readLine = [&]() -> DelimiterLine {
    size_t scanned = 0;
    while (true) {
      std::string_view w = in_->window();
      size_t nl = w.find('\n', scanned);
      if (nl != std::string_view::npos) {
        if (nl + 1 > limits::kDelimiterLine) return {LineKind::Error, "", "bufio: buffer full"};
        std::string line(w.substr(0, nl + 1));
        in_->consume(nl + 1);
        return {LineKind::Line, line, ""};
      }
      if (w.size() >= limits::kDelimiterLine) return {LineKind::Error, "", "bufio: buffer full"};
      scanned = w.size();
      switch (in_->fill()) {
        case Input::Fill::More:
          continue;
        case Input::Fill::Eof: {
          std::string line(in_->window());
          in_->consume(line.size());
          return {LineKind::Eof, line, "EOF"};
        }
        default:
          return {LineKind::Error, "", in_->err ? in_->err->message : "bufio: buffer full"};
      }
    }
  };

  bool expectNewPart = false;
  while (true) {
    DelimiterLine line = readLine();
    if (line.kind == LineKind::Eof && isFinalBoundary(line.text)) return false;
    if (line.kind != LineKind::Line) return folio::Error{"multipart: NextPart: " + line.err};
    if (isBoundaryLine(line.text)) {
      ++partsRead_;
      bool eof = false;
      if (auto err = readHeaders(maxHeaderBytes, maxHeaders, eof)) return *err;
      if (eof) return false;  // the body ended inside the headers: the form ends here
      auto disposition = parseMediaType(partHeader_.get("Content-Disposition"));
      disposition_ = disposition ? std::move(*disposition) : MediaType{};
      partTotal_ = 0;
      partReady_ = 0;
      partStop_ = Stop::None;
      readErr_.reset();
      inPart_ = true;
      return true;
    }
    if (isFinalBoundary(line.text)) return false;
    if (expectNewPart) {
      return folio::Error{"multipart: expecting a new Part; got line " + text::quote(line.text)};
    }
    if (partsRead_ == 0) continue;  // preamble
    if (line.text == nl_) {
      expectNewPart = true;  // the line end that belongs to the delimiter after a part
      continue;
    }
    return folio::Error{"multipart: unexpected line in Next(): " + text::quote(line.text)};
  }
}

folio::Status MultipartReader::readHeaders(int64_t lim, int64_t maxHeaders, bool& eof) {
  partHeader_.clear();
  if (memory_) memory_->give(std::exchange(headerCharge_, 0));
  const size_t cap = static_cast<size_t>(std::max<int64_t>(lim, 0)) + 1;
  // Appends one header line without its line end to out, as long as out stays within lim
  // bytes (a folded header's joined lines count together) and the form's memory has room.
  auto readLine = [&](std::string& out) -> LineKind {
    const size_t start = out.size();
    while (true) {
      std::string_view w = in_->window();
      size_t nl = w.find('\n');
      size_t n = nl == std::string_view::npos ? w.size() : nl;
      if (static_cast<int64_t>(out.size() + n) > lim) return LineKind::TooLarge;
      if (memory_) {
        if (!memory_->take(static_cast<int64_t>(n))) return LineKind::TooLarge;
        headerCharge_ += static_cast<int64_t>(n);
      }
      appendWithin(out, w.substr(0, n), cap);
      in_->consume(nl == std::string_view::npos ? n : n + 1);
      if (nl != std::string_view::npos) {
        if (out.size() > start && out.back() == '\r') out.pop_back();
        return LineKind::Line;
      }
      switch (in_->fill()) {
        case Input::Fill::More:
          continue;
        case Input::Fill::Eof:
          return out.size() == start ? LineKind::Eof : LineKind::Line;
        default:
          return out.size() == start ? LineKind::Error : LineKind::Line;
      }
    }
  };
  auto fault = [&](LineKind kind) -> folio::Status {
    if (kind == LineKind::TooLarge) return folio::fail(std::string(kErrMessageTooLarge), folio::Errc::tooLarge);
    if (kind == LineKind::Eof) eof = true;
    if (kind == LineKind::Error) return folio::fail(in_->err ? in_->err->message : "read error");
    return {};
  };
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };

  int first = in_->peek();
  if (first == ' ' || first == '\t') {
    std::string line;
    LineKind kind = readLine(line);
    if (kind != LineKind::Line) return fault(kind);
    return folio::fail("malformed MIME header initial line: " + line);
  }
  while (true) {
    std::string kv;
    LineKind kind = readLine(kv);
    if (kind != LineKind::Line) return fault(kind);
    while (!kv.empty() && isBlank(kv.back())) kv.pop_back();
    kv.erase(0, std::min(kv.size(), kv.find_first_not_of(" \t")));
    if (kv.empty()) return {};  // the blank line that ends the headers
    // Continuation lines are joined in place, each after one blank.
    for (int c = in_->peek(); isBlank(static_cast<char>(c)); c = in_->peek()) {
      while (isBlank(static_cast<char>(c = in_->peek()))) in_->consume(1);
      kv += ' ';
      const size_t start = kv.size();
      LineKind more = readLine(kv);
      if (more == LineKind::TooLarge) return fault(more);
      if (more != LineKind::Line) {
        kv.pop_back();
        break;
      }
      while (kv.size() > start && isBlank(kv.back())) kv.pop_back();
    }
    size_t colon = kv.find(':');
    if (colon == std::string::npos) {
      return folio::fail("malformed MIME header: missing colon: " + text::quote(kv));
    }
    std::string_view key = std::string_view(kv).substr(0, colon);
    std::string_view value = std::string_view(kv).substr(colon + 1);
    bool valid = std::all_of(key.begin(), key.end(),
                             [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
    valid = valid && std::all_of(value.begin(), value.end(), [](char ch) {
              unsigned char c = static_cast<unsigned char>(ch);
              return (c >= 0x20 && c != 0x7f) || c == '\t';
            });
    if (!valid) return folio::fail("malformed MIME header line: " + kv);
    if (key.empty()) continue;
    if (--maxHeaders < 0) return folio::fail(std::string(kErrMessageTooLarge), folio::Errc::tooLarge);
    value = text::trim(value);
    std::string name = Header::canonicalName(key);
    if (!partHeader_.has(name)) lim -= static_cast<int64_t>(name.size()) + 100;
    lim -= static_cast<int64_t>(value.size());
    if (lim < 0) return folio::fail(std::string(kErrMessageTooLarge), folio::Errc::tooLarge);
    partHeader_.add(name, std::string(value));
  }
}

std::string MultipartReader::formName() const {
  if (disposition_.type != "form-data") return "";
  auto it = disposition_.params.find("name");
  return it == disposition_.params.end() ? "" : it->second;
}

std::string MultipartReader::fileName() const {
  auto it = disposition_.params.find("filename");
  if (it == disposition_.params.end() || it->second.empty()) return "";
  // The directory part of a sent name is never used; only "/" separates elements.
  return std::string(text::baseName(it->second));
}

namespace {

// How the bytes after a boundary-like prefix decide: -1 not a boundary, 0 need more, 1 boundary.
int matchAfterPrefix(std::string_view buf, std::string_view prefix, bool readErr) {
  if (buf.size() == prefix.size()) return readErr ? 1 : 0;
  char c = buf[prefix.size()];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  if (c == '-') {
    if (buf.size() == prefix.size() + 1) return readErr ? -1 : 0;
    if (buf[prefix.size() + 1] == '-') return 1;
  }
  return -1;
}

}  // namespace

// Finds how much of the window is content of the current part, and what follows it.
void MultipartReader::scan() {
  std::string_view buf = in_->window();
  const bool haveErr = readErr_.has_value();
  auto set = [&](size_t n, Stop stop) {
    partReady_ = n;
    partStop_ = stop;
    if (stop == Stop::Error) partErr_ = readErr_->message;
  };
  const Stop atErr = haveErr ? Stop::Error : Stop::None;
  if (partTotal_ == 0) {
    if (buf.starts_with(dashBoundary_)) {
      int m = matchAfterPrefix(buf, dashBoundary_, haveErr);
      return set(m < 0 ? dashBoundary_.size() : 0, m > 0 ? Stop::End : Stop::None);
    }
    if (dashBoundary_.starts_with(buf)) return set(0, atErr);
  }
  if (size_t i = buf.find(nlDashBoundary_); i != std::string_view::npos) {
    int m = matchAfterPrefix(buf.substr(i), nlDashBoundary_, haveErr);
    return set(m < 0 ? i + nlDashBoundary_.size() : i, m > 0 ? Stop::End : Stop::None);
  }
  if (nlDashBoundary_.starts_with(buf)) return set(0, atErr);
  // Everything before a final run that could still begin a delimiter is content.
  size_t i = buf.rfind(nlDashBoundary_[0]);
  if (i != std::string_view::npos && nlDashBoundary_.starts_with(buf.substr(i))) {
    return set(i, Stop::None);
  }
  set(buf.size(), atErr);
}

folio::Result<std::string_view> MultipartReader::readPart(size_t max) {
  if (!inPart_) return std::string_view{};
  while (partReady_ == 0 && partStop_ == Stop::None) {
    scan();
    if (partReady_ != 0 || partStop_ != Stop::None) break;
    switch (in_->fill()) {
      case Input::Fill::More:
        break;
      case Input::Fill::Eof:
        readErr_ = folio::Error{"unexpected EOF"};
        break;
      case Input::Fill::Error:
        readErr_ = in_->err;
        break;
      case Input::Fill::Full:
        readErr_ = folio::Error{"bufio: buffer full"};
        break;
    }
  }
  if (partReady_ == 0) {
    if (partStop_ == Stop::End) return std::string_view{};
    return folio::Error{partErr_};
  }
  size_t n = std::min(max, partReady_);
  std::string_view out = in_->window().substr(0, n);
  in_->consume(n);
  partTotal_ += static_cast<int64_t>(n);
  partReady_ -= n;
  return out;
}

// Reads a file part: into memory while it fits within maxFileMemory and the form's memory,
// else whole to disk.
folio::Result<bool> MultipartReader::readFilePart(FileHeader& fh, int64_t& maxFileMemory,
                                                  int64_t& maxMemory) {
  int64_t inMemory = 0;
  const int64_t allowed =
      maxFileMemory == std::numeric_limits<int64_t>::max() ? maxFileMemory : maxFileMemory + 1;
  std::string_view refused;  // bytes read that the form's memory had no room for
  while (inMemory < allowed) {
    size_t want = static_cast<size_t>(std::min<int64_t>(allowed - inMemory, limits::kMultipartInput));
    auto chunk = readPart(want);
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    if (!memory_->take(static_cast<int64_t>(chunk->size()))) {
      refused = *chunk;
      break;
    }
    if (fh.blocks.empty() || fh.blocks.back().size() + chunk->size() > limits::kFileBlock) {
      fh.blocks.emplace_back();
      fh.blocks.back().reserve(fh.blocks.size() == 1 ? chunk->size() : limits::kFileBlock);
    }
    fh.blocks.back().append(*chunk);
    inMemory += static_cast<int64_t>(chunk->size());
  }
  if (refused.empty() && inMemory <= maxFileMemory) {
    fh.size = inMemory;
    maxFileMemory -= inMemory;
    maxMemory -= inMemory;
    return true;
  }
  std::string name;  // what errors of the temporary file call it
  if (auto err = spill(fh, inMemory, refused, name)) return *err;
  int64_t total = inMemory + static_cast<int64_t>(refused.size());
  while (true) {
    auto chunk = readPart(limits::kMultipartInput);
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    auto err = work::offload(yield_, [&] { return writeAll(fh.tmp.get(), *chunk, name); });
    if (err) return *err;
    total += static_cast<int64_t>(chunk->size());
  }
  fh.size = total;
  return true;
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

folio::Result<std::unique_ptr<MultipartForm>> MultipartReader::readForm(int64_t maxMemory) {
  return readForm(maxMemory, work::formMemory());
}

folio::Result<std::unique_ptr<MultipartForm>> MultipartReader::readForm(int64_t maxMemory,
                                                                        work::Budget& budget) {
  memory_ = std::make_unique<FormMemory>(budget);
  headerCharge_ = 0;
  auto form = readFormWithin(maxMemory);
  if (memory_) memory_->give(std::exchange(headerCharge_, 0));
  if (form) (*form)->memory = memory_->release();
  memory_.reset();
  return form;
}

folio::Result<std::unique_ptr<MultipartForm>> MultipartReader::readFormWithin(int64_t maxMemory) {
  auto form = std::make_unique<MultipartForm>();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t maxFileMemory = maxMemory == kMax ? kMax - 1 : maxMemory;
  int64_t maxMemoryBytes;
  if (maxMemory < 0) {
    maxMemoryBytes = 0;
  } else {
    maxMemoryBytes = maxMemory > kMax - limits::kExtraFieldMemory ? kMax : maxMemory + limits::kExtraFieldMemory;
  }
  int64_t maxHeaders = limits::kPartHeaders;
  int partsLeft = limits::kParts;
  const auto tooLarge = folio::Error{std::string(kErrMessageTooLarge), folio::Errc::tooLarge};
  // Memory the form keeps: counted against its own limit and taken from the budget.
  auto keep = [&](int64_t n) {
    maxMemoryBytes -= n;
    return maxMemoryBytes >= 0 && memory_->take(n);
  };

  while (true) {
    auto more = nextPart(std::min(maxMemoryBytes, limits::kPartHeaderBytes), maxHeaders);
    if (!more) return more.error();
    if (!*more) break;
    if (partsLeft-- <= 0) return tooLarge;
    std::string name = formName();
    if (name.empty()) continue;
    std::string filename = fileName();
    if (!keep(static_cast<int64_t>(name.size()) + limits::kEntryCost)) return tooLarge;

    if (filename.empty()) {
      std::string value;
      while (true) {
        int64_t room = maxMemoryBytes + 1 - static_cast<int64_t>(value.size());
        if (room <= 0) break;
        auto chunk = readPart(static_cast<size_t>(std::min<int64_t>(room, limits::kMultipartInput)));
        if (!chunk) return chunk.error();
        if (chunk->empty()) break;
        if (!memory_->take(static_cast<int64_t>(chunk->size()))) return tooLarge;
        value.append(*chunk);
      }
      maxMemoryBytes -= static_cast<int64_t>(value.size());
      if (maxMemoryBytes < 0) return tooLarge;
      form->value[name].push_back(std::move(value));
      continue;
    }

    if (!keep(headerSize(partHeader_) + limits::kEntryCost + limits::kFileRecordCost)) return tooLarge;
    for (const auto& field : partHeader_.fields())
      maxHeaders -= static_cast<int64_t>(field.values.size());
    FileHeader fh;
    fh.filename = std::move(filename);
    fh.header = partHeader_;
    auto read = readFilePart(fh, maxFileMemory, maxMemoryBytes);
    if (!read) return read.error();
    form->file[name].push_back(std::move(fh));
  }
  return form;
}

// ---- forms of requests ----------------------------------------------------------------------

const FileHeader* MultipartForm::firstFile(const std::string& key) const {
  auto it = file.find(key);
  if (it == file.end() || it->second.empty()) return nullptr;
  return &it->second.front();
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

folio::Result<std::string> formBoundary(const Request& r) {
  std::string v = r.header.get("Content-Type");
  if (v.empty()) return folio::Error{std::string(kErrNotMultipart), folio::Errc::badRequest};
  auto mt = parseMediaType(v);
  if (!mt || mt->type != "multipart/form-data") return folio::Error{std::string(kErrNotMultipart), folio::Errc::badRequest};
  auto it = mt->params.find("boundary");
  if (it == mt->params.end()) return folio::Error{std::string(kErrMissingBoundary), folio::Errc::badRequest};
  return it->second;
}

folio::Result<std::unique_ptr<MultipartForm>> parseMultipartForm(Request& r, int64_t maxMemory) {
  auto boundary = formBoundary(r);
  if (!boundary) return boundary.error();
  MultipartReader reader(*r.body, *boundary, r.yield);
  return reader.readForm(maxMemory);
}

}  // namespace http
