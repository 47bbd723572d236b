/*
 * Decides from the request's conditions whether a 412 or 304 answers it at once, or which Range is
 * left for the caller to serve. Each check yields None, True or False, and None lets the next
 * applicable check decide. Entity tags are compared with the Etag in the response's header map, so
 * the caller must set it before checkPreconditions runs. An mtime of 0 switches off the
 * If-Modified-Since and If-Unmodified-Since checks.
 */
#include "http/conditional.h"

#include <string_view>

#include "http/http_date.h"

namespace http {
namespace {

bool isGetOrHead(const Request& r) {
  return r.method == "GET" || r.method == "HEAD";
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A syntactically valid entity tag at the start of s ("x" or W/"x") and the text after it;
// an empty tag when there is none.
std::pair<std::string_view, std::string_view> scanETag(std::string_view s) {
  s = trim(s);
  size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  // The shortest tag is a pair of quotes, hence two bytes after any W/ prefix.
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // For W/"a", "b" the tag is W/"a" and the rest starts at the comma. Both are views into the
    // caller's string, which must outlive them.
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

bool strongMatch(std::string_view a, std::string_view b) {
  // As a equals b, testing one first byte covers both: W/"x" does not match even itself.
  return a == b && !a.empty() && a[0] == '"';
}

bool weakMatch(std::string_view a, std::string_view b) {
  // Dropping the prefix on both sides makes W/"x" equal "x".
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

// Walks a list of entity tags ("*" matches anything): True on the first that matches, False
// when none does or the list is malformed.
template <class Match>
bool anyTagMatches(std::string_view list, Match match) {
  for (;;) {
    list = trim(list);
    if (list.empty()) return false;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    // The star matches without calling match, so it does so even when the response has no Etag.
    if (list[0] == '*') return true;
    auto [tag, rest] = scanETag(list);
    if (tag.empty()) return false;
    if (match(tag)) return true;
    list = rest;
  }
}

Cond checkIfMatch(ResponseWriter& w, const Request& r) {
  std::string im = r.header.get("If-Match");
  if (im.empty()) return Cond::None;
  std::string etag = w.header().get("Etag");
  return anyTagMatches(im, [&](std::string_view t) { return strongMatch(t, etag); }) ? Cond::True
                                                                                     : Cond::False;
}

Cond checkIfNoneMatch(ResponseWriter& w, const Request& r) {
  std::string inm = r.header.get("If-None-Match");
  if (inm.empty()) return Cond::None;
  std::string etag = w.header().get("Etag");
  // Reversed against If-Match: a matching tag means the client already has this version, so the
  // condition fails.
  return anyTagMatches(inm, [&](std::string_view t) { return weakMatch(t, etag); }) ? Cond::False
                                                                                    : Cond::True;
}

// A date condition that holds when the file is no newer than the client's date.
Cond notNewerThan(const std::string& date, int64_t mtime) {
  if (date.empty() || mtime == 0) return Cond::None;
  auto t = parseHttpDate(date);
  if (!t) return Cond::None;
  return mtime <= *t ? Cond::True : Cond::False;
}

Cond checkIfUnmodifiedSince(const Request& r, int64_t mtime) {
  return notNewerThan(r.header.get("If-Unmodified-Since"), mtime);
}

// If-Range holds when its entity tag matches strongly, or its date is the modification time.
Cond checkIfRange(ResponseWriter& w, const Request& r, int64_t mtime) {
  if (!isGetOrHead(r)) return Cond::None;
  std::string ir = r.header.get("If-Range");
  if (ir.empty()) return Cond::None;
  if (auto [tag, rest] = scanETag(ir); !tag.empty())
    return strongMatch(tag, w.header().get("Etag")) ? Cond::True : Cond::False;
  auto t = parseHttpDate(ir);
  // The date must be equal, not merely later; one that does not parse fails the condition, which
  // drops the Range.
  return t && *t == mtime ? Cond::True : Cond::False;
}

}  // namespace

void setLastModified(ResponseWriter& w, int64_t mtime) {
  if (mtime != 0) w.header().set("Last-Modified", formatHttpDate(mtime));
}

Cond checkIfModifiedSince(const Request& r, int64_t mtime) {
  if (!isGetOrHead(r)) return Cond::None;
  Cond notNewer = notNewerThan(r.header.get("If-Modified-Since"), mtime);
  if (notNewer == Cond::None) return Cond::None;
  // The sense flips here: with mtime 100 and a client date of 100, notNewerThan gives True and the
  // result is False, which leads to 304.
  return notNewer == Cond::True ? Cond::False : Cond::True;
}

void writeNotModified(ResponseWriter& w) {
  Header& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  if (!h.get("Etag").empty()) h.del("Last-Modified");
  w.writeHeader(304);
}

Preconditions checkPreconditions(ResponseWriter& w, const Request& r, int64_t mtime) {
  Cond c = checkIfMatch(w, r);
  // The date counts only without If-Match; an If-Match that holds leaves it unread.
  if (c == Cond::None) c = checkIfUnmodifiedSince(r, mtime);
  if (c == Cond::False) {
    w.writeHeader(412);
    return {true, {}};
  }
  switch (checkIfNoneMatch(w, r)) {
    case Cond::False:
      if (isGetOrHead(r)) {
        writeNotModified(w);
      } else {
        w.writeHeader(412);
      }
      return {true, {}};
    case Cond::None:
      if (checkIfModifiedSince(r, mtime) == Cond::False) {
        writeNotModified(w);
        return {true, {}};
      }
      break;
    // If-None-Match was present and nothing matched, so If-Modified-Since is not consulted.
    case Cond::True:
      break;
  }
  std::string range = r.header.get("Range");
  // Only a failed If-Range clears the range; None, as when the header is absent, keeps it.
  if (!range.empty() && checkIfRange(w, r, mtime) == Cond::False) range.clear();
  return {false, std::move(range)};
}

}  // namespace http
