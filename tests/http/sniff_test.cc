#include <gtest/gtest.h>

#include <string>

#include "http/sniff.h"

namespace {

using namespace std::string_literals;

struct SniffCase {
  const char* name;
  std::string data;
  const char* type;
};

const SniffCase kCases[] = {
    {"empty", "", "text/plain; charset=utf-8"},
    {"binary", "\x01\x02\x03", "application/octet-stream"},
    {"html any case", "<HtMl><bOdY>blah blah blah</body></html>", "text/html; charset=utf-8"},
    {"html after blanks", "\n\t <html>", "text/html; charset=utf-8"},
    {"doctype", "<!DOCTYPE html><p>sniffed html</p>", "text/html; charset=utf-8"},
    {"tag needs an end byte", "<HTML", "text/plain; charset=utf-8"},
    {"longer tag name is no tag", "<Bx>", "text/plain; charset=utf-8"},
    {"short tag", "<b>bold", "text/html; charset=utf-8"},
    {"p with blank", "<p class=x>", "text/html; charset=utf-8"},
    {"comment", "<!-- c -->", "text/html; charset=utf-8"},
    {"xml after blanks", "  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
    {"pdf", "%PDF-1.4\n", "application/pdf"},
    {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
    {"utf-8 bom", "\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
    {"utf-16be bom", "\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
    {"utf-16le bom", "\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
    {"icon", "\x00\x00\x01\x00"s, "image/x-icon"},
    {"bmp", "BMxxxx", "image/bmp"},
    {"gif87", "GIF87a", "image/gif"},
    {"gif89", "GIF89a...", "image/gif"},
    {"webp", "RIFF\x01\x02\x03\x04WEBPVP8 "s, "image/webp"},
    {"png", "\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
    {"aiff", "FORM\x00\x00\x00\x00" "AIFF"s, "audio/aiff"},
    {"mp3", "ID3\x03", "audio/mpeg"},
    {"ogg", "OggS\x00\x02"s, "application/ogg"},
    {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
    {"avi", "RIFF\x00\x00\x00\x00" "AVI LIST"s, "video/avi"},
    {"wave", "RIFF\x00\x00\x00\x00WAVEfmt "s, "audio/wave"},
    {"mp4", "\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom<\x06t\xbfmdat"s, "video/mp4"},
    {"mp4 box too short for data", "\x00\x00\x00\x40" "ftypmp42\x00\x00\x00\x00"s, "application/octet-stream"},
    {"webm", "\x1A\x45\xDF\xA3\x01", "video/webm"},
    {"eot", std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
    {"ttf", "\x00\x01\x00\x00"s, "font/ttf"},
    {"otf", "OTTO", "font/otf"},
    {"collection", "ttcf", "font/collection"},
    {"woff", "wOFF", "font/woff"},
    {"woff2", "wOF2", "font/woff2"},
    {"gzip", "\x1F\x8B\x08\x00", "application/x-gzip"},
    {"zip", "PK\x03\x04", "application/zip"},
    {"rar4", "Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
    {"rar5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
    {"wasm", "\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
    {"escape is text", "a\x1B[1mb", "text/plain; charset=utf-8"},
    {"NUL is binary", "abc\x00"s, "application/octet-stream"},
    {"blanks only", " \n\r\t\x0c", "text/plain; charset=utf-8"},
    {"utf-8 text", "gr\xC3\xBC\xC3\x9F", "text/plain; charset=utf-8"},
    {"binary beyond 512 bytes is not seen", std::string(512, 'a') + '\x00', "text/plain; charset=utf-8"},
    {"binary at byte 512", std::string(511, 'a') + '\x00', "application/octet-stream"},
};

TEST(DetectContentType, Table) {
  for (const auto& c : kCases) EXPECT_EQ(http::detectContentType(c.data), c.type) << c.name;
}

}  // namespace
