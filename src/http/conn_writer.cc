#include "http/conn_writer.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "http/connection.h"
#include "http/date_header.h"
#include "http/log.h"
#include "http/sniff.h"
#include "http/status.h"
#include "sys/errno_text.h"
#include "sys/fd.h"
#include "text/ascii.h"
#include "text/quote.h"

namespace http {
namespace {

bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!text::isTokenByte(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whether a comma-separated header value lists token (in any letter case).
bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (text::equalFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A header value as it may go on the wire: every CR and LF becomes a blank, so that no
// value can end its line or start another header, and outer blanks go.
void appendValue(std::string& out, std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  size_t at = out.size();
  out.append(v);
  for (size_t i = at; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

void appendDecimal(std::string& out, uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void appendStatusLine(std::string& out, bool http11, int status) {
  out += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  appendDecimal(out, static_cast<uint64_t>(status));
  out += ' ';
  std::string_view text = statusText(status);
  if (text.empty()) {
    out += "status code ";
    appendDecimal(out, static_cast<uint64_t>(status));
  } else {
    out += text;
  }
  out += "\r\n";
}

// The header lines of h, each value on a line of its own; fields with invalid names are left
// out.
void appendFields(std::string& out, const Header& h) {
  for (const auto& field : h.fields()) {
    if (!validName(field.name)) continue;
    for (const auto& v : field.values) {
      out += field.name;
      out += ": ";
      appendValue(out, v);
      out += "\r\n";
    }
  }
}

std::string chunkHeader(size_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n, 16);
  std::string out(buf, end);
  out += "\r\n";
  return out;
}

const folio::Error kBodyNotAllowed{"http: request method or response status code does not allow body"};
const folio::Error kTooLong{"http: wrote more than the declared Content-Length"};

}  // namespace

namespace {

// The body buffers of finished responses, kept per thread for the next ones.
thread_local std::vector<std::string> spareBuffers;

std::string takeBuffer() {
  if (spareBuffers.empty()) return {};
  std::string b = std::move(spareBuffers.back());
  spareBuffers.pop_back();
  return b;
}

void giveBack(std::string& b) {
  if (b.capacity() == 0 || b.capacity() > ConnWriter::kBufferLimit || spareBuffers.size() >= limits::kSpareBuffers) return;
  b.clear();
  if (spareBuffers.capacity() == 0) spareBuffers.reserve(limits::kSpareBuffers);
  spareBuffers.push_back(std::move(b));
}

}  // namespace

ConnWriter::ConnWriter(Connection& conn, const Request& req, bool keepAlive)
    : conn_(conn), req_(req), head_(takeBuffer()), body_(takeBuffer()), isHead_(req.isHead()), mustClose_(!keepAlive) {}

ConnWriter::~ConnWriter() {
  giveBack(head_);
  giveBack(body_);
}

void ConnWriter::writeHeader(int status) {
  if (fixed_) {
    logf("http: a handler set status {} after status {} was settled; the first one stands", status, status_);
    return;
  }
  if (status < 100 || status > 999) {
    logf("http: a handler set status {}, which is not a three-digit code; 500 goes out instead", status);
    status = 500;
  }
  if (status >= 100 && status < 200 && status != 101) {
    sendInterim(status);
    return;
  }
  fix(status);
}

// Informational answers go out at once and leave the final status open.
void ConnWriter::sendInterim(int status) {
  if (error_ || !req_.isHttp11()) return;
  conn_.sendsFollow();
  std::string head;
  appendStatusLine(head, true, status);
  appendFields(head, header_);
  head += "\r\n";
  iovec iov{head.data(), head.size()};
  if (auto err = conn_.sendAll(&iov, 1, false)) broken(err);
}

// Fixes the status and takes the header map as it is now; later changes to it have no
// effect on this response.
void ConnWriter::fix(int status) {
  fixed_ = true;
  status_ = status;
  bodyAllowed_ = !(status < 200 || status == 204 || status == 304);
  if (status == 304) header_.del("Content-Type");
  if (!bodyAllowed_) header_.del("Content-Length");
  header_.del("Transfer-Encoding");  // framing is the server's own
  if (header_.has("Content-Length")) {
    std::string cl = header_.get("Content-Length");
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
    if (ec == std::errc() && end == cl.data() + cl.size() && !cl.empty() && v <= INT64_MAX) {
      declaredLength_ = static_cast<int64_t>(v);
    } else {
      logf("http: invalid Content-Length of {}", text::quote(cl));
      header_.del("Content-Length");
    }
  }
  hasType_ = header_.has("Content-Type");
  hasEncoding_ = !header_.get("Content-Encoding").empty();
  hasDate_ = header_.has("Date");
  for (const auto& v : header_.values("Connection"))
    if (hasToken(v, "close")) closeAsked_ = true;
  if (closeAsked_) mustClose_ = true;

  head_.reserve(256);
  appendStatusLine(head_, req_.isHttp11(), status);
  appendFields(head_, header_);
}

// Adds the fields that depend on the body: its type when none was set, its framing, the
// connection's fate, and the Date.
void ConnWriter::appendHead(std::string_view sample, size_t bodySize, bool final) {
  if (!hasType_ && !hasEncoding_ && bodyAllowed_ && !sample.empty()) {
    head_ += "Content-Type: ";
    head_ += detectContentType(sample);
    head_ += "\r\n";
  }
  if (declaredLength_ < 0 && bodyAllowed_) {
    // A HEAD's encoded body is not the GET's (an empty gzip stream): its length is no answer.
    if (final && (!isHead_ || bodySize > 0) && !(isHead_ && hasEncoding_)) {
      declaredLength_ = static_cast<int64_t>(written_);
      head_ += "Content-Length: ";
      appendDecimal(head_, written_);
      head_ += "\r\n";
    } else if (!isHead_ && req_.isHttp11()) {
      chunked_ = true;
      head_ += "Transfer-Encoding: chunked\r\n";
    } else if (!isHead_) {
      mustClose_ = true;  // the end of the body is the end of the connection
    }
  }
  // A body that stays unread ends the connection: the client must know not to reuse it.
  if (conn_.bodyStaysUnread()) mustClose_ = true;
  if (mustClose_ && !closeAsked_ && req_.isHttp11()) head_ += "Connection: close\r\n";
  if (!mustClose_ && !req_.isHttp11()) head_ += "Connection: keep-alive\r\n";
  if (!hasDate_) {
    head_ += "Date: ";
    head_ += httpDateNow();
    head_ += "\r\n";
  }
  head_ += "\r\n";
}

folio::Status ConnWriter::broken(folio::Status err) {
  if (!error_) error_ = err;
  mustClose_ = true;
  return error_;
}

// Sends the head (when not yet sent), the bytes held back and more, framed as chosen, in
// one send; sample is what content sniffing looks at. final: nothing follows. cork: more
// follows at once, so the kernel may hold a partial segment back.
folio::Status ConnWriter::flush(std::string_view more, std::string_view sample, bool final, bool cork) {
  if (error_) return error_;
  if (!final) conn_.sendsFollow();
  std::array<iovec, 6> iov;
  int n = 0;
  auto add = [&](std::string_view s) { iov[n++] = {const_cast<char*>(s.data()), s.size()}; };
  if (!headSent_) {
    if (!fixed_) fix(200);
    appendHead(sample, body_.size() + more.size(), final);
    headSent_ = true;
    add(head_);
  }
  std::string size;
  if (bodyAllowed_ && !isHead_) {
    size_t total = body_.size() + more.size();
    if (chunked_ && total > 0) {
      size = chunkHeader(total);
      add(size);
    }
    if (!body_.empty()) add(body_);
    if (!more.empty()) add(more);
    if (chunked_ && total > 0) add("\r\n");
    if (chunked_ && final) add("0\r\n\r\n");
  }
  // The last bytes before a close wait for it, to leave with the FIN in one segment.
  auto err = n > 0 ? conn_.sendAll(iov.data(), n, cork || (final && mustClose_)) : folio::Status{};
  body_.clear();
  if (err) return broken(err);
  return {};
}

folio::Status ConnWriter::write(std::string_view data) {
  if (error_) return error_;
  if (!fixed_) fix(200);
  if (!bodyAllowed_) return kBodyNotAllowed;
  if (data.empty()) return {};
  if (declaredLength_ >= 0 && written_ + data.size() > static_cast<uint64_t>(declaredLength_))
    return kTooLong;
  written_ += data.size();
  if (headSent_ && isHead_) return {};
  if (body_.size() + data.size() <= kBufferLimit) {
    if (body_.capacity() == 0) body_.reserve(data.size() < 4096 ? 4096 : kBufferLimit);
    body_.append(data);
    return {};
  }
  std::string_view sample = body_.size() >= kSniffLength ? std::string_view(body_) : std::string_view();
  std::string joined;
  if (sample.empty() && !headSent_) {
    joined = body_;
    joined.append(data.substr(0, kSniffLength - body_.size()));
    sample = joined;
  }
  return flush(data, sample, false, false);
}

// Small files join the held-back bytes, so that head and body leave in one send.
folio::Status ConnWriter::fileIntoBuffer(int fd, off_t offset, uint64_t length) {
  size_t old = body_.size();
  body_.resize(old + length);
  size_t done = 0;
  while (done < length) {
    ssize_t got = sys::retryOnEintr([&] {
      return ::pread(fd, body_.data() + old + done, length - done, offset + static_cast<off_t>(done));
    });
    if (got <= 0) {
      const int err = errno;
      body_.resize(old + done);
      written_ -= length - done;
      if (got < 0) return sys::callError("read", err);
      return folio::fail("unexpected EOF");
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

folio::Status ConnWriter::sendFile(int fd, off_t offset, uint64_t length) {
  if (error_) return error_;
  if (!fixed_) fix(200);
  if (!bodyAllowed_) return kBodyNotAllowed;
  if (length == 0) return {};
  if (declaredLength_ >= 0 && written_ + length > static_cast<uint64_t>(declaredLength_)) return kTooLong;
  written_ += length;
  if (isHead_) {
    // No body goes out; only the first bytes may be needed, to sniff the type.
    if (!headSent_ && !hasType_ && !hasEncoding_ && body_.size() < kSniffLength)
      return fileIntoBuffer(fd, offset, std::min<uint64_t>(length, kSniffLength - body_.size()));
    return {};
  }
  if (body_.size() + length <= kBufferLimit) return fileIntoBuffer(fd, offset, length);

  if (!headSent_) {
    std::string sample;
    if (!hasType_ && !hasEncoding_ && body_.size() < kSniffLength) {
      sample = body_;
      sample.resize(kSniffLength);
      ssize_t got = ::pread(fd, sample.data() + body_.size(), kSniffLength - body_.size(), offset);
      sample.resize(body_.size() + (got > 0 ? static_cast<size_t>(got) : 0));
    } else {
      sample = body_.substr(0, kSniffLength);
    }
    if (auto err = flush({}, sample, false, true)) return err;
  } else if (!body_.empty()) {
    if (auto err = flush({}, {}, false, true)) return err;
  }
  if (chunked_) {
    std::string size = chunkHeader(length);
    iovec iov{size.data(), size.size()};
    if (auto err = conn_.sendAll(&iov, 1, true)) return broken(err);
  }
  if (auto err = conn_.sendFile(fd, offset, length)) return broken(err);
  if (chunked_) {
    iovec end{const_cast<char*>("\r\n"), 2};
    if (auto err = conn_.sendAll(&end, 1, false)) return broken(err);
  }
  return {};
}

folio::Status ConnWriter::finish() {
  if (error_) return error_;
  std::string_view sample = std::string_view(body_).substr(0, kSniffLength);
  auto err = headSent_ ? flush({}, {}, true, false) : flush({}, sample, true, false);
  if (err) return err;
  if (declaredLength_ >= 0 && bodyAllowed_ && !isHead_ && written_ < static_cast<uint64_t>(declaredLength_))
    mustClose_ = true;  // the client still waits for the missing bytes
  return {};
}

}  // namespace http
