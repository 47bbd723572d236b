// The part reader: delimiter lines, each part's headers, and the bytes of its body.
#include <algorithm>
#include <cstring>
#include <utility>

#include "http/limits.h"
#include "http/media_type.h"
#include "http/multipart.h"
#include "http/multipart_internal.h"
#include "text/path.h"
#include "text/quote.h"
#include "text/trim.h"

namespace http {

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

MultipartReader::MultipartReader(BodyReader& body, std::string_view boundary, work::Yield* yield)
    : in_(std::make_unique<Input>(body)),
      yield_(yield),
      nlDashBoundary_("\r\n--" + std::string(boundary)),
      dashBoundary_("--" + std::string(boundary)),
      dashBoundaryDash_("--" + std::string(boundary) + "--") {}

MultipartReader::~MultipartReader() = default;

bool MultipartReader::isBoundaryLine(std::string_view line) {
  if (line.substr(0, dashBoundary_.size()) != dashBoundary_) return false;
  std::string_view rest = text::trimLeft(line.substr(dashBoundary_.size()));
  // Bodies with bare line feeds occur in practice: the first delimiter decides.
  if (partsRead_ == 0 && rest == "\n") {
    nl_ = "\n";
    nlDashBoundary_ = "\n" + dashBoundary_;
  }
  return rest == nl_;
}

bool MultipartReader::isFinalBoundary(std::string_view line) const {
  if (line.substr(0, dashBoundaryDash_.size()) != dashBoundaryDash_) return false;
  std::string_view rest = text::trimLeft(line.substr(dashBoundaryDash_.size()));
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
                             [](char c) { return isMimeTokenByte(static_cast<unsigned char>(c)); });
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

}  // namespace http
