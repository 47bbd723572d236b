/*
 * Picks a content type for a body by testing the bytes at its start against an ordered table of
 * signatures. detectContentType cuts the data to the sniffing length, makes a second view without
 * the leading whitespace, and looks up the first byte of both in a bit table built at compile
 * time. The lookup leaves a set of candidates, which are tried from the lowest bit up, so the
 * table's order decides when several would match. Nothing is allocated on the way, and the only
 * state is constant.
 */
#include "http/sniff.h"

#include <array>
#include <bit>
#include <iterator>
#include <cstdint>

namespace http {
namespace {

bool isWhitespace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// A byte that ends an HTML tag name.
bool isTagEnd(unsigned char b) { return b == ' ' || b == '>'; }

// A byte that never occurs in text.
bool isBinaryByte(unsigned char b) {
  // Tab, line feed, form feed, carriage return and escape (0x1B) fall between the ranges. Bytes
  // from 0x20 up pass as well, so UTF-8 text is not taken for binary.
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// Unsigned, since the result indexes tables and is compared with values above 0x7F, which a signed
// char would make negative. The index is not checked: i must lie within s.
constexpr unsigned char at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

struct Signature {
  enum Kind { Exact, Masked, Html, Mp4, Text } kind;
  std::string_view pattern;
  // Where a mask byte is zero the pattern byte must be zero too, or the masked comparison could
  // never hold.
  std::string_view mask;  // Masked only; same length as pattern
  // Html entries leave this false and are still tested past the whitespace, because makeFirstBytes
  // and matches decide that by kind.
  bool skipWhitespace;    // Masked only
  std::string_view type;
};

bool matchHtml(std::string_view data, std::string_view tag) {
  // One byte more than the tag is needed for the tag end, so a body of just "<html" does not
  // match.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = at(tag, i), got = at(data, i);
    // Clearing 0x20 turns "d" (0x64) into "D" (0x44). Only letters of the pattern get this; "<",
    // "!", "-" and the digit of "<H1" must match exactly.
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (want != got) return false;
  }
  // Keeps a short tag from claiming a longer one: for "<body>" the entry "<B" finds "o" here and
  // fails, and the later "<BODY" matches.
  return isTagEnd(at(data, tag.size()));
}

bool matchMasked(std::string_view data, const Signature& sig) {
  // Bytes under a zero mask must be present as well, though their value does not matter.
  if (data.size() < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i)
    if ((at(data, i) & at(sig.mask, i)) != at(sig.pattern, i)) return false;
  return true;
}

// An ISO base media file whose "ftyp" box names an mp4 brand.
bool matchMp4(std::string_view data) {
  if (data.size() < 12) return false;
  // The size is big-endian: 00 00 00 18 gives 24. Each byte is widened before its shift, since a
  // promoted int could not hold 0x80 or more shifted by 24.
  uint32_t boxSize = (uint32_t{at(data, 0)} << 24) | (uint32_t{at(data, 1)} << 16) |
                     (uint32_t{at(data, 2)} << 8) | uint32_t{at(data, 3)};
  // The whole box must lie within the sniffed bytes, which also keeps the loop's reads inside
  // data.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // A box of 24 bytes has brands tested at offsets 8, 16 and 20. A size of 8 or less leaves
  // nothing to test, so the answer is no.
  for (size_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the major brand's version
    // Three bytes are compared, so "mp41" and "mp42" both count.
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool matchText(std::string_view data) {
  for (char c : data)
    if (isBinaryByte(static_cast<unsigned char>(c))) return false;
  return true;
}

using namespace std::string_view_literals;
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// The table of the MIME Sniffing standard, in its order; the first match wins.
constexpr Signature kSignatures[] = {
    {Signature::Html, "<!DOCTYPE HTML", {}, false, kHtml},
    {Signature::Html, "<HTML", {}, false, kHtml},
    {Signature::Html, "<HEAD", {}, false, kHtml},
    {Signature::Html, "<SCRIPT", {}, false, kHtml},
    {Signature::Html, "<IFRAME", {}, false, kHtml},
    {Signature::Html, "<H1", {}, false, kHtml},
    {Signature::Html, "<DIV", {}, false, kHtml},
    {Signature::Html, "<FONT", {}, false, kHtml},
    {Signature::Html, "<TABLE", {}, false, kHtml},
    {Signature::Html, "<A", {}, false, kHtml},
    {Signature::Html, "<STYLE", {}, false, kHtml},
    {Signature::Html, "<TITLE", {}, false, kHtml},
    {Signature::Html, "<B", {}, false, kHtml},
    {Signature::Html, "<BODY", {}, false, kHtml},
    {Signature::Html, "<BR", {}, false, kHtml},
    {Signature::Html, "<P", {}, false, kHtml},
    {Signature::Html, "<!--", {}, false, kHtml},
    {Signature::Masked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"},
    {Signature::Exact, "%PDF-", {}, false, "application/pdf"},
    {Signature::Exact, "%!PS-Adobe-", {}, false, "application/postscript"},
    // Byte order marks.
    {Signature::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {Signature::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {Signature::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
    // Images.
    {Signature::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {Signature::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {Signature::Exact, "BM", {}, false, "image/bmp"},
    {Signature::Exact, "GIF87a", {}, false, "image/gif"},
    {Signature::Exact, "GIF89a", {}, false, "image/gif"},
    {Signature::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     false, "image/webp"},
    {Signature::Exact, "\x89PNG\x0D\x0A\x1A\x0A", {}, false, "image/png"},
    {Signature::Exact, "\xFF\xD8\xFF", {}, false, "image/jpeg"},
    // Audio and video.
    {Signature::Masked, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/aiff"},
    {Signature::Masked, "ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
    {Signature::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"},
    {Signature::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"},
    {Signature::Masked, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "video/avi"},
    {Signature::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
    {Signature::Mp4, {}, {}, false, "video/mp4"},
    {Signature::Exact, "\x1A\x45\xDF\xA3", {}, false, "video/webm"},
    // Fonts.
    {Signature::Masked, "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {Signature::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {Signature::Exact, "OTTO", {}, false, "font/otf"},
    {Signature::Exact, "ttcf", {}, false, "font/collection"},
    {Signature::Exact, "wOFF", {}, false, "font/woff"},
    {Signature::Exact, "wOF2", {}, false, "font/woff2"},
    // Archives.
    {Signature::Exact, "\x1F\x8B\x08", {}, false, "application/x-gzip"},
    {Signature::Exact, "PK\x03\x04", {}, false, "application/zip"},
    {Signature::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {Signature::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    {Signature::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
    {Signature::Text, {}, {}, false, "text/plain; charset=utf-8"},
};

// For each first byte, the signatures that may still match (bit i: kSignatures[i]), for the
// data as it is and for the data after leading whitespace; then those that any byte may start.
struct FirstBytes {
  uint64_t direct[256] = {};
  uint64_t trimmed[256] = {};
  // Mp4 is here because its data begins with a box size, Text because it is judged by the whole
  // data.
  uint64_t any = 0;
};

constexpr FirstBytes makeFirstBytes() {
  FirstBytes f;
  for (size_t i = 0; i < std::size(kSignatures); ++i) {
    const Signature& sig = kSignatures[i];
    // A plain int 1 could not be shifted past bit 31.
    uint64_t bit = uint64_t{1} << i;
    switch (sig.kind) {
      case Signature::Exact: f.direct[at(sig.pattern, 0)] |= bit; break;
      case Signature::Masked:
        // A mask may admit several first bytes. The entry whose mask starts with zero gets its bit
        // in all 256 slots, while "ID3" gets it only under "I".
        for (int c = 0; c < 256; ++c)
          if ((c & at(sig.mask, 0)) == at(sig.pattern, 0)) (sig.skipWhitespace ? f.trimmed : f.direct)[c] |= bit;
        break;
      case Signature::Html: f.trimmed[static_cast<unsigned char>('<')] |= bit; break;
      case Signature::Mp4:
      case Signature::Text: f.any |= bit; break;
    }
  }
  return f;
}

static_assert(std::size(kSignatures) <= 64, "one bit per signature");
constexpr FirstBytes kFirstBytes = makeFirstBytes();

// Each kind must read the same view here as in makeFirstBytes, or the lookup would drop entries
// that match.
bool matches(const Signature& sig, std::string_view data, std::string_view trimmed) {
  switch (sig.kind) {
    case Signature::Exact: return data.starts_with(sig.pattern);
    case Signature::Masked: return matchMasked(sig.skipWhitespace ? trimmed : data, sig);
    case Signature::Html: return matchHtml(trimmed, sig.pattern);
    case Signature::Mp4: return matchMp4(data);
    case Signature::Text: return matchText(trimmed);
  }
  return false;
}

}  // namespace

std::string_view detectContentType(std::string_view data) {
  // The cut comes before whitespace is skipped: 512 blanks followed by "<html>" leave trimmed
  // empty, and the answer is plain text.
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);
  size_t firstNonWs = 0;
  while (firstNonWs < data.size() && isWhitespace(at(data, firstNonWs))) ++firstNonWs;
  std::string_view trimmed = data.substr(firstNonWs);
  // Only the signatures that the first bytes leave open are tried, still in the table's order.
  uint64_t left = kFirstBytes.any;
  // Empty data skips both lookups. Of the two candidates left, Mp4 fails on the size and Text
  // accepts an empty view, so the answer is plain text.
  if (!data.empty()) left |= kFirstBytes.direct[at(data, 0)];
  if (!trimmed.empty()) left |= kFirstBytes.trimmed[at(trimmed, 0)];
  while (left != 0) {
    const Signature& sig = kSignatures[std::countr_zero(left)];
    // Clears the lowest set bit, the entry just taken: 1100 & 1011 gives 1000.
    left &= left - 1;
    if (matches(sig, data, trimmed)) return sig.type;
  }
  // Text is a candidate for any data, so this is reached only when a binary byte was seen.
  return "application/octet-stream";
}

}  // namespace http
