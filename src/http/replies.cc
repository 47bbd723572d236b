#include "http/replies.h"

#include <string>

#include "http/status.h"
#include "text/escape.h"
#include "text/path.h"

namespace http {
namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// Every "%" is followed by two hexadecimal digits.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Whether s begins with a scheme and its ":" (a letter, then letters, digits, "+", "-", ".").
bool hasScheme(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') && i > 0) continue;
    return c == ':';  // a ":" first is a missing scheme: no local reference either
  }
  return false;
}

// Whether target reads as a URL reference without scheme and host, the only kind that gets
// resolved and cleaned. A text that does not read as a URL reference at all (a control byte,
// a bad escape, a colon in the first segment of a relative path) goes out as it is.
bool isLocalReference(std::string_view target) {
  for (char c : target)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  size_t hash = target.find('#');
  if (hash != std::string_view::npos && !validEscapes(target.substr(hash + 1))) return false;
  std::string_view rest = target.substr(0, hash);
  if (hasScheme(rest)) return false;
  rest = rest.substr(0, rest.find('?'));
  if (rest.substr(0, 2) == "//" && rest.substr(0, 3) != "///") {
    if (rest.size() > 2) return false;  // names a host
  } else if (rest.empty() || rest[0] != '/') {
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return false;
  }
  return validEscapes(rest);
}

// The target made absolute against the request path and cleaned, query kept, final "/" kept.
std::string resolveLocal(std::string_view target, std::string_view requestPath) {
  std::string url;
  if (target.empty() || target[0] != '/') {
    std::string_view oldPath = requestPath.empty() ? "/" : requestPath;
    url.assign(oldPath.substr(0, oldPath.rfind('/') + 1));
  }
  url.append(target);
  std::string query;
  if (size_t q = url.find('?'); q != std::string::npos) {
    query = url.substr(q);
    url.resize(q);
  }
  bool trailing = !url.empty() && url.back() == '/';
  url = text::cleanPath(url);
  if (trailing && url.back() != '/') url += '/';
  return url + query;
}

}  // namespace

void error(ResponseWriter& w, std::string_view text, int status) {
  Header& h = w.header();
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body += '\n';
  (void)w.write(body);
}

void redirect(ResponseWriter& w, const Request& r, std::string_view target, int status) {
  std::string url =
      isLocalReference(target) ? resolveLocal(target, r.url.path) : std::string(target);
  Header& h = w.header();
  bool hadType = h.has("Content-Type");
  h.set("Location", text::hexEscapeNonAscii(url));
  if (!hadType && (r.method == "GET" || r.method == "HEAD"))
    h.set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(status);
  if (hadType || r.method != "GET") return;
  std::string body = "<a href=\"";
  text::appendHtmlEscaped(body, url);
  body += "\">";
  body += statusText(status);
  body += "</a>.\n\n";
  (void)w.write(body);
}

}  // namespace http
