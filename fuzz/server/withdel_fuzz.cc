// The delete-button rewrite over listings made from arbitrary entry names by the static file
// handler's own entry lines, and over arbitrary recorded bodies: entry lines survive unchanged
// behind their button, and no name can leave the onclick attribute or its script string.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/listing.h"
#include "http/recorder.h"
#include "server/dirpage.h"
#include "support/checks.h"
#include "support/temp_tree.h"
#include "text/quote.h"

namespace {

using support::check;

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

// The button in front of an entry line: its link is the line's first href value and
// "/__delete__", and the line ends with the entry line unchanged. For listings of real names
// (strict), the onclick attribute holds exactly the confirmation of that reference (the href
// value with its "&amp;" read as "&"), with every "&" as "&amp;" and nothing that ends the
// attribute early.
void checkButtonLine(std::string_view line, std::string_view entry, bool strict) {
  constexpr std::string_view kHref = "<a href=\"";
  check(line.substr(0, kHref.size()) == kHref);
  size_t refEnd = line.find("/__delete__\">", kHref.size());
  check(refEnd != std::string_view::npos);
  std::string_view ref = line.substr(kHref.size(), refEnd - kHref.size());
  const size_t first = entry.find("href=\"");
  check(first != std::string_view::npos && entry.substr(first + 6, ref.size() + 1) == std::string(ref) + "\"");
  check(line.substr(line.size() - entry.size() - 1) == " " + std::string(entry));
  if (!strict) return;

  constexpr std::string_view kOnclick = "onclick='";
  size_t start = line.find(kOnclick);
  check(start != std::string_view::npos);
  start += kOnclick.size();
  size_t end = line.find('\'', start);
  check(end != std::string_view::npos);
  std::string_view attr = line.substr(start, end - start);
  // The message quotes the reference itself: the entry line writes each of its "&" as "&amp;".
  std::string reference;
  for (size_t i = 0; i < ref.size(); ++i) {
    reference += ref[i];
    if (ref.substr(i, 5) == "&amp;") i += 4;
  }
  std::string quoted;
  for (char c : text::quote(reference)) {
    if (c == '&') {
      quoted += "&amp;";
    } else {
      quoted += c;
    }
  }
  check(attr == "return confirm(\"Delete \"+" + quoted + "+\"?\");");
  for (size_t i = attr.find('&'); i != std::string_view::npos; i = attr.find('&', i + 1))
    check(attr.substr(i, 5) == "&amp;");
  check(line.substr(end) == std::string("'></input></a> ") + std::string(entry));
}

void checkRewrite(const std::string& listing, bool strict) {
  check(server::addDeleteButtons(listing, true) == listing + "\n");
  const std::string out = server::addDeleteButtons(listing, false);
  auto in = split(listing, '\n');
  auto lines = split(out, '\n');
  check(lines.size() == in.size() + 1 && lines.back().empty());
  for (size_t i = 0; i < in.size(); ++i) {
    const bool entry = in[i].find("<a href=") != std::string_view::npos;
    if (!entry || lines[i] == in[i]) {
      check(lines[i] == in[i]);
      continue;
    }
    checkButtonLine(lines[i], in[i], strict);
  }
}

std::optional<support::TempTree> root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root.emplace("fuzz-withdel");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    // Names as a directory could hold them (no NUL, "/" only as a directory's final mark).
    std::string listing = "<pre>\n";
    for (auto name : split(in, '\0')) {
      std::string n(name);
      bool dir = !n.empty() && n.back() == '/';
      std::erase(n, '/');
      if (n.empty() || n == "." || n == "..") continue;
      http::appendEntryLine(listing, dir ? n + "/" : n);
    }
    listing += "</pre>\n";
    checkRewrite(listing, true);
    return 0;
  }
  checkRewrite(std::string(in), false);

  // The whole stage over the root directory: what the inner handler says through status and
  // headers never gets out; the body is the parent button and the rewritten listing.
  auto stage = server::withDel(root->root(), false, [&](http::ResponseWriter& w, http::Request&) {
    w.header().set("Location", "/elsewhere");
    w.writeHeader(301 + data[0] % 200);
    (void)w.write(in);
  });
  http::Request req;
  req.method = "GET";
  req.url.path = "/";
  http::Recorder rec;
  stage(rec, req);
  check(rec.status() == 200);
  check(!rec.header().has("Location"));
  check(rec.body().size() > in.size());
  check(rec.body().compare(rec.body().size() - 1, 1, "\n") == 0);
  return 0;
}
