/*
 * Splits a header value such as "multipart/form-data; boundary=x" into a lower-cased type and a
 * map of parameters. The text before the first semicolon must be a token or token/token; what
 * follows is consumed from the left, one parameter at a time, with each helper handing back the
 * unread remainder as a view into its input. Names holding "*" are set aside and merged after the
 * loop, since their pieces may arrive in any order. Malformed syntax fails the parse, while an
 * extended value that cannot be decoded is merely left out.
 */
#include "http/media_type.h"

#include <cstring>
#include <utility>

#include "text/escape.h"
#include "text/trim.h"

namespace http {
namespace {

bool isTSpecial(unsigned char c) {
  // strchr also matches the terminating NUL, so without the zero test a NUL byte would count as a
  // special.
  return c != 0 && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr;
}

}  // namespace

bool isMimeTokenByte(unsigned char c) {
  return c > 0x20 && c < 0x7f && !isTSpecial(c);
}

namespace {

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

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 sequences pass through
// unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::pair<std::string_view, std::string_view> consumeToken(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && isMimeTokenByte(static_cast<unsigned char>(v[i]))) ++i;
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
    // With the input "a\"b\c" in quotes, the escaped quote loses its backslash, while "\c" keeps
    // it because c is no special.
    if (c == '\\' && i + 1 < v.size() && isTSpecial(static_cast<unsigned char>(v[i + 1]))) {
      out += v[++i];
      continue;
    }
    if (c == '\r' || c == '\n') return {"", v};
    out += c;
  }
  return {"", v};  // no closing quote
}

// name and value are copies, but rest points into the string being parsed and must not outlive it.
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
  // An empty value alone is no failure: a quoted "" moves the remainder past its quotes, whereas a
  // failed read leaves it where it was.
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
  // For "utf-8'en'a%20b" the quotes are at 5 and 8, the language between them is ignored, and the
  // result is "a b".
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
      // The single extended form beats numbered pieces even when it fails to decode; a plain
      // parameter of the same name then stays as it was.
      if (decode2231(it->second, decoded)) params[name] = decoded;
      continue;
    }
    std::string joined;
    bool valid = false;
    // Numbering starts at 0 and stops at the first gap: pieces 0, 1 and 3 yield only 0 and 1
    // joined.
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
      // Only piece 0 carries the charset and language prefix. A piece that fails to decode adds
      // nothing, yet the joining goes on.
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
  // The slash is optional, so a bare disposition token such as "form-data" passes.
  if (rest.empty()) return {};
  if (rest[0] != '/') return folio::fail("mime: expected slash after first token");
  auto [subtype, after] = consumeToken(rest.substr(1));
  if (subtype.empty()) return folio::fail("mime: expected token after slash");
  if (!after.empty()) return folio::fail("mime: unexpected content after media subtype");
  return {};
}

}  // namespace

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
      // "filename*0" is filed under "filename" but keeps its full name as the inner key, which the
      // stitching looks up.
      map = &pieces[p.name.substr(0, star)];
    }
    // Repeating a parameter with the identical value is accepted; only a conflicting value is an
    // error.
    if (auto it = map->find(p.name); it != map->end() && it->second != p.value) {
      return folio::Error{"mime: duplicate parameter name"};
    }
    (*map)[p.name] = p.value;
    v = p.rest;
  }
  // Runs last, so a decoded or joined value replaces a plain parameter of the same name.
  stitchContinuations(pieces, mt.params);
  return mt;
}

}  // namespace http
