#include "server/dirpage.h"

#include <utility>

#include "http/recorder.h"
#include "server/paths.h"
#include "text/quote.h"
#include "work/limits.h"
#include "work/offload.h"

namespace server {
namespace {

constexpr std::string_view kMeta =
    "\n      <head>\n         <meta charset=\"UTF-8\"/>\n"
    "         <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"/>\n"
    "      </head>\n   ";

constexpr std::string_view kForm =
    "\n      <form enctype=\"multipart/form-data\" action=\"./__upload__\" method=\"post\">\n"
    "         <input type=\"file\" name=\"file\" required/>\n"
    "         <input type=\"submit\" value=\"upload\"/>\n"
    "      </form>\n   ";

constexpr std::string_view kParentButton =
    "<a href=\"..\"><input type=\"button\" style=\"padding: .15em 4em .35em 4em\" "
    "value=\"..\"/></a>\n";

constexpr std::string_view kEntryMark = "<a href=\"";
constexpr std::string_view kReferenceStart = "href=\"";
constexpr std::string_view kDeleteElement = "__delete__";

// The pieces of the delete-button template around its four arguments.
constexpr std::string_view kButtonOpen = "<a href=\"";
constexpr std::string_view kButtonMiddle =
    "\"><input type=\"button\" value=\"&#10060;\" style=\"padding: .40em 1em .10em 1em; "
    "margin-right: .5em\" onclick='return confirm(\"Delete \"+";
constexpr std::string_view kButtonClose = "+\"?\");'></input></a> ";

// The value of the first href="..." in line (the match of href="[^"]*" without its first six
// and its last byte); false when there is none. A later href=" would supply a closing quote
// to the first one, so looking past the first start can never find another match.
bool firstReference(std::string_view line, std::string_view& value) {
  size_t start = line.find(kReferenceStart);
  if (start == std::string_view::npos) return false;
  start += kReferenceStart.size();
  size_t end = line.find('"', start);
  if (end == std::string_view::npos) return false;
  value = line.substr(start, end - start);
  return true;
}

// The reference itself, from its form in an href: the entry line writes each "&" as "&amp;".
std::string referenceOf(std::string_view href) {
  std::string out;
  out.reserve(href.size());
  constexpr std::string_view kAmp = "&amp;";
  while (!href.empty()) {
    if (href.starts_with(kAmp)) {
      out += '&';
      href.remove_prefix(kAmp.size());
    } else {
      out += href.front();
      href.remove_prefix(1);
    }
  }
  return out;
}

// The reference as a script string inside a single-quoted attribute: the browser decodes
// character references there before the script runs, so every "&" must stay an "&".
void appendScriptString(std::string& out, std::string_view reference) {
  for (char c : text::quote(reference)) {
    if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
}

// href: the entry's reference as its entry line writes it, which the delete link keeps.
void appendButtonLine(std::string& out, std::string_view href, std::string_view line) {
  out += kButtonOpen;
  out += href;
  out += '/';
  out += kDeleteElement;
  out += kButtonMiddle;
  appendScriptString(out, referenceOf(href));
  out += kButtonClose;
  out += line;
}

}  // namespace

void writeMeta(http::ResponseWriter& w) {
  w.write(kMeta);
}

void writeForm(http::ResponseWriter& w) {
  w.write(kForm);
}

std::string addDeleteButtons(std::string_view listing, bool ro) {
  std::string out;
  out.reserve(ro ? listing.size() + 1 : listing.size() * 3 + 256);
  while (true) {
    size_t nl = listing.find('\n');
    std::string_view piece = listing.substr(0, nl);
    std::string_view reference;
    if (!ro && piece.find(kEntryMark) != std::string_view::npos &&
        firstReference(piece, reference)) {
      appendButtonLine(out, reference, piece);
    } else {
      out += piece;
    }
    out += '\n';
    if (nl == std::string_view::npos) break;
    listing.remove_prefix(nl + 1);
  }
  return out;
}

http::Handler withDel(RootDir root, bool ro, http::Handler next) {
  return [root = std::move(root), ro, next = std::move(next)](http::ResponseWriter& w,
                                                              http::Request& r) {
    if (!getsDirectoryPage(root(), r)) {
      next(w, r);
      return;
    }
    w.write(kParentButton);
    http::Recorder recorder;
    next(recorder, r);
    const std::string& listing = recorder.body();
    // A long listing is rewritten on a worker, while this request's I/O thread serves others.
    if (static_cast<int64_t>(listing.size()) <= work::kInlineListingBytes) {
      w.write(addDeleteButtons(listing, ro));
    } else {
      w.write(work::offload(r.yield, [&] { return addDeleteButtons(listing, ro); }));
    }
  };
}

}  // namespace server
