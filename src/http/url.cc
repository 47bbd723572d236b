/*
 * Splits a request target into the parts of a Url and writes a Url back as text.
 * parseRequestTarget refuses empty targets and control bytes, then picks a parser by the target's
 * form. The origin and absolute forms have their query cut off first, and setPath gets what is
 * left as the path. The path is stored decoded, with its raw spelling beside it only when encoding
 * the decoded path would not give that back; escapedPath chooses between the two when textForm
 * prints. On an error the partly filled Url is dropped.
 */
#include "http/url.h"

#include <algorithm>
#include <string>

#include "text/escape.h"

namespace http {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isDigits(std::string_view s) {
  // True for an empty view too, so validPort accepts a bare colon, as in "host:".
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // As a signed char, a byte from 0x80 up would be negative, pass the test below 0x20 and get
    // UTF-8 targets refused.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// User names and passwords keep unreserved bytes and the sub-delimiters that do not end
// the user information.
bool userKeeps(unsigned char c) {
  if (isAlnum(c)) return true;
  // ":" and "@" are left out because they separate the parts: a user named "a:b" is printed as
  // "a%3Ab".
  return std::string_view("-._~$&+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// A host keeps ASCII bytes (it was checked when parsed); others are percent-encoded.
bool hostKeeps(unsigned char c) { return c < 0x80; }

template <class Keep>
void appendEscaped(std::string& out, std::string_view s, Keep keep) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      // c is unsigned, so both indexes stay within 0 to 15: byte 0xC3 becomes "%C3".
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xf];
    }
  }
}

// Whether s is a path encoding that may be shown as it arrived: only bytes that a path
// may carry unescaped, and escapes.
bool validEncodedPath(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    // A "%" passes without a look at the digits after it; escapedPath finds a bad escape when it
    // decodes. A space, "?" or "#" makes the raw form unusable.
    if (std::string_view("-._~!$&'()*+,;=:@[]%/").find(ch) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool validPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  return colonPort[0] == ':' && isDigits(colonPort.substr(1));
}

// Takes the host with its port. In "[::1]:8080" the port is what follows the last "]", so the
// colons of the address are not mistaken for it.
folio::Status checkHost(std::string_view host) {
  for (char ch : host) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || isAlnum(c)) continue;
    if (std::string_view("-._~!$&'()*+,;=:[]").find(ch) == std::string_view::npos)
      return folio::fail("invalid character " + std::string(1, ch) + " in host name");
  }
  std::string_view colonPort;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return folio::fail("missing ']' in host");
    colonPort = host.substr(close + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Only the part from the last colon on must be a port.
    colonPort = host.substr(colon);
  }
  if (!validPort(colonPort))
    return folio::fail("invalid port \"" + std::string(colonPort) + "\" after host");
  return {};
}

folio::Status parseUserInfo(std::string_view info, Url& url) {
  for (char ch : info) {
    auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(ch) == std::string_view::npos)
      return folio::fail("invalid userinfo");
  }
  // The split comes before decoding, so an escaped colon stays in the user name. The first colon
  // counts: "a:b:c" is user "a" with password "b:c".
  size_t colon = info.find(':');
  auto user = text::unescapePath(info.substr(0, colon));
  if (!user) return user.status();
  url.user = std::move(*user);
  url.hasUser = true;
  if (colon != std::string_view::npos) {
    auto password = text::unescapePath(info.substr(colon + 1));
    if (!password) return password.status();
    url.password = std::move(*password);
    // Set even for an empty password, so that "u:@host" keeps its colon when printed.
    url.hasPassword = true;
  }
  return {};
}

folio::Status parseAuthority(std::string_view authority, Url& url) {
  // The last "@" ends the user information, so "a@b@host" has the user "a@b".
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto err = checkHost(host)) return err;
  // The port stays part of host: "h:80" is stored whole.
  url.host = std::string(host);
  if (at != std::string_view::npos) return parseUserInfo(authority.substr(0, at), url);
  return {};
}

// Sets path and, when the target spelled it differently from its plain encoding, rawPath.
folio::Status setPath(std::string_view raw, Url& url) {
  if (text::keepsAsPath(raw)) {  // nothing to decode, and it escapes to itself
    url.path = std::string(raw);
    return {};
  }
  auto path = text::unescapePath(raw);
  if (!path) return path.status();
  url.path = std::move(*path);
  // "/a%2Fb" decodes to "/a/b", which does not encode back to the same text, so the raw form is
  // kept to preserve the difference.
  if (text::escapePath(url.path) != raw) url.rawPath = std::string(raw);
  return {};
}

// The scheme of an absolute target: a letter, then letters, digits, "+", "-", "."; "" when
// the target has none.
std::string_view schemeOf(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    // A colon in first place has no name before it, so ":80" has no scheme.
    if (c == ':' && i > 0) return s.substr(0, i);
    return {};
  }
  return {};
}

folio::Result<Url> parseFromScheme(std::string_view target) {
  Url url;
  std::string_view scheme = schemeOf(target);
  if (scheme.empty()) return folio::Error{"invalid URI for request"};
  url.scheme = std::string(scheme);
  // The 1 is the colon, which schemeOf has seen right after a name that is not empty.
  std::string_view rest = target.substr(scheme.size() + 1);
  // A lone "?" at the end means an empty query, kept as a flag so that "/a?" prints as it came.
  // With a second "?" the text after the first is the query: "/a?b?" gives "b?".
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    // The query is already gone, so a slash inside it cannot be taken for the start of the path.
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    if (auto err = parseAuthority(authority.substr(0, slash), url)) return *err;
  } else if (rest.empty() || rest[0] != '/') {
    // A rootless ("opaque") form names no resource of this server.
    return folio::Error{"invalid URI for request"};
  }
  if (auto err = setPath(rest, url)) return *err;
  return url;
}

// The target must not be empty, since back() is called on it. A leading "//" is part of the path
// here, not an authority.
folio::Result<Url> parseOrigin(std::string_view target) {
  Url url;
  std::string_view path = target;
  if (path.back() == '?' && std::count(path.begin(), path.end(), '?') == 1) {
    url.forceQuery = true;
    path.remove_suffix(1);
  } else if (size_t q = path.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(path.substr(q + 1));
    path = path.substr(0, q);
  }
  if (auto err = setPath(path, url)) return *err;
  return url;
}

}  // namespace

folio::Result<Url> parseRequestTarget(std::string_view target, std::string_view method) {
  if (target.empty()) return folio::Error{"empty url"};
  if (hasControlByte(target)) return folio::Error{"invalid control character in URL"};
  if (target == "*") return Url{};
  // Comes before the CONNECT test, so a target with a leading slash is read as origin form
  // whatever the method.
  if (target[0] == '/') return parseOrigin(target);
  if (method == "CONNECT") {
    // The authority form: host and port only.
    Url url;
    if (auto err = parseAuthority(target, url)) return *err;
    // hasUser is set by any "@", even with nothing before it, so "@host:443" is refused too.
    if (url.hasUser) return folio::Error{"invalid URI for request"};
    return url;
  }
  return parseFromScheme(target);
}

std::string Url::escapedPath() const {
  // rawPath is only a hint: if path was changed since parsing, the two no longer agree and path is
  // encoded afresh.
  if (!rawPath.empty() && validEncodedPath(rawPath)) {
    auto decoded = text::unescapePath(rawPath);
    if (decoded && *decoded == path) return rawPath;
  }
  if (path == "*") return path;
  return text::escapePath(path);
}

namespace {

std::string textForm(const Url& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) {
    out += u.scheme;
    out += ':';
  }
  if (!u.scheme.empty() || !u.host.empty() || u.hasUser) {
    // A host without a scheme gets the slashes too: "h:443" prints as "//h:443". A scheme with no
    // user, host or path is left as "s:".
    if (!u.host.empty() || !u.path.empty() || u.hasUser) out += "//";
    if (u.hasUser) {
      appendEscaped(out, u.user, userKeeps);
      if (u.hasPassword) {
        out += ':';
        // The mask has a fixed length, so it does not show how long the password is. The user name
        // stays readable.
        if (redact) out += "xxxxx";
        else appendEscaped(out, u.password, userKeeps);
      }
      out += '@';
    }
    appendEscaped(out, u.host, hostKeeps);
  }
  std::string path = u.escapedPath();
  // Without the slash the path would run into the host name.
  if (!path.empty() && path[0] != '/' && !u.host.empty()) out += '/';
  // Nothing has been written yet, so the path comes first in the result. If its first segment is
  // still "a:b" after escaping, it prints as "./a:b".
  if (out.empty()) {
    // A first segment holding ":" would read as a scheme.
    std::string_view first = std::string_view(path).substr(0, path.find('/'));
    if (first.find(':') != std::string_view::npos) out += "./";
  }
  out += path;
  if (u.forceQuery || !u.rawQuery.empty()) {
    out += '?';
    out += u.rawQuery;
  }
  return out;
}

}  // namespace

std::string Url::string() const { return textForm(*this, false); }

std::string Url::redacted() const { return textForm(*this, true); }

}  // namespace http
