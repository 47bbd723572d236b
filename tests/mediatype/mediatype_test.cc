#include "mediatype/mediatype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/recorder.h"

namespace {

struct Headers {
  std::string type;
  std::string disposition;
  size_t fields;
};

Headers run(const std::string& path, http::Recorder& w) {
  http::Request r;
  r.url.path = path;
  mediatype::SetContentTypeIfMedia(w, r);
  return {w.header().get("Content-Type"), w.header().get("Content-Disposition"),
          w.header().fields().size()};
}

Headers run(const std::string& path) {
  http::Recorder w;
  return run(path, w);
}

struct Case {
  const char* path;
  const char* type;         // "" when Content-Type stays unset
  const char* disposition;  // "" when Content-Disposition stays unset
};

TEST(SetContentTypeIfMedia, EveryRowOfTheTable) {
  const std::vector<Case> cases = {
      {"/a.7z", "application/x-7z-compressed", ""},
      {"/a.css", "text/css", ""},
      {"/a.epub", "", "attachment"},
      {"/a.feed", "application/rss+xml", ""},
      {"/a.gif", "image/gif", ""},
      {"/a.htm", "text/html", ""},
      {"/a.html", "text/html", ""},
      {"/a.ico", "image/x-icon", ""},
      {"/a.jpeg", "image/jpeg", ""},
      {"/a.jpg", "image/jpeg", ""},
      {"/a.js", "text/javascript", ""},
      {"/a.json", "application/json", ""},
      {"/a.m4b", "application/octet-stream", ""},
      {"/a.md", "text/html", ""},
      {"/a.mkv", "video/x-matroska", ""},
      {"/a.mobi", "", "attachment"},
      {"/a.mp3", "audio/mpeg3", ""},
      {"/a.mp4", "video/mp4", ""},
      {"/a.pdf", "application/pdf", "inline; filename=\"a.pdf\""},
      {"/a.png", "image/png", ""},
      {"/a.rdf", "application/rss+xml", ""},
      {"/a.rss", "application/rss+xml", ""},
      {"/a.svg", "image/svg+xml", ""},
      {"/a.tar", "application/x-tar", ""},
      {"/a.weba", "audio/webm", ""},
      {"/a.webm", "video/webm", ""},
      {"/a.webp", "image/webp", ""},
      {"/a.xml", "application/rss+xml", ""},
      {"/a.zip", "application/zip", ""},
  };
  ASSERT_EQ(cases.size(), 29u);
  for (const Case& c : cases) {
    Headers h = run(c.path);
    EXPECT_EQ(h.type, c.type) << c.path;
    EXPECT_EQ(h.disposition, c.disposition) << c.path;
    EXPECT_EQ(h.fields, (*c.type ? 1u : 0u) + (*c.disposition ? 1u : 0u)) << c.path;
  }
}

TEST(SetContentTypeIfMedia, ExtensionRules) {
  const std::vector<Case> cases = {
      {"/music/Song.Mp3", "audio/mpeg3", ""},
      {"/notes/A.MD", "text/html", ""},
      {"/docs/Report.PDF", "application/pdf", "inline; filename=\"Report.PDF\""},
      {"/x/\xE2\x84\xAAnown.m\xE2\x84\xAAv", "video/x-matroska", ""},  // Kelvin sign lowers to k
      {"/archive.tar.gz", "", ""},
      {"/notes.txt", "", ""},
      {"/a.mov", "", ""},
      {"/app.wasm", "", ""},
      {"/photos.jpg/", "", ""},
      {"/photos", "", ""},
      {"/dir.png/file", "", ""},
      {"", "", ""},
      {"/", "", ""},
      {"/.png", "image/png", ""},
      {"/a.", "", ""},
  };
  for (const Case& c : cases) {
    Headers h = run(c.path);
    EXPECT_EQ(h.type, c.type) << c.path;
    EXPECT_EQ(h.disposition, c.disposition) << c.path;
  }
}

TEST(SetContentTypeIfMedia, PdfNameIsQuoted) {
  const std::vector<Case> cases = {
      {"/d/say \"hi\".pdf", "application/pdf", "inline; filename=\"say \\\"hi\\\".pdf\""},
      {"/d/back\\slash.pdf", "application/pdf", "inline; filename=\"back\\\\slash.pdf\""},
      {"/d/ctl\x01.pdf", "application/pdf", "inline; filename=\"ctl\\x01.pdf\""},
      {"/\xC3\xBCn\xC3\xAF d.pdf", "application/pdf",
       "inline; filename=\"\xC3\xBCn\xC3\xAF d.pdf\""},
  };
  for (const Case& c : cases) {
    Headers h = run(c.path);
    EXPECT_EQ(h.type, c.type) << c.path;
    EXPECT_EQ(h.disposition, c.disposition) << c.path;
  }
}

TEST(SetContentTypeIfMedia, SetReplacesEarlierValues) {
  http::Recorder w;
  w.header().add("Content-Type", "text/html");
  w.header().add("Content-Type", "text/plain");
  w.header().add("Content-Encoding", "gzip");
  Headers h = run("/p.png", w);
  EXPECT_EQ(w.header().values("Content-Type"), std::vector<std::string>{"image/png"});
  EXPECT_EQ(w.header().get("Content-Encoding"), "gzip");

  // A row that sets only the disposition leaves an earlier type alone.
  http::Recorder w2;
  w2.header().add("Content-Type", "text/html");
  h = run("/b.epub", w2);
  EXPECT_EQ(h.type, "text/html");
  EXPECT_EQ(h.disposition, "attachment");
}

}  // namespace
