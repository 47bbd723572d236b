// The compressor's "text/html" is a placeholder: replies of files carry the type they carry
// uncompressed, while pages, redirects and error replies keep what they have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gziphttp/gzip_response_writer.h"
#include "http/file_server.h"
#include "http/recorder.h"
#include "http/replies.h"
#include "http/served_tree.h"
#include "support/request.h"

namespace {

TEST(Placeholder, StaysOneUntilSomeoneTouchesTheType) {
  struct Case {
    const char* what;
    void (*touch)(http::Header&);
    bool placeholder;
  };
  const Case cases[] = {
      {"untouched", [](http::Header&) {}, true},
      {"another header changed", [](http::Header& h) { h.set("Content-Disposition", "a"); }, true},
      {"set to the same text (a media row)", [](http::Header& h) { h.set("Content-Type", "text/html"); },
       false},
      {"set anew", [](http::Header& h) { h.set("Content-Type", "image/png"); }, false},
      {"added to", [](http::Header& h) { h.add("Content-Type", "text/plain"); }, false},
      {"removed", [](http::Header& h) { h.del("Content-Type"); }, false},
      {"removed and added back",
       [](http::Header& h) {
         h.del("Content-Type");
         h.add("Content-Type", "text/html");
       },
       false},
  };
  for (const Case& c : cases) {
    http::Recorder w;
    auto gz = gziphttp::New(w);
    c.touch(w.header());
    EXPECT_EQ(gz->contentTypeIsPlaceholder(), c.placeholder) << c.what;
  }
  http::Recorder plain;
  EXPECT_FALSE(plain.contentTypeIsPlaceholder());
  // A type present before New stays the type: the placeholder only follows it.
  http::Recorder typed;
  typed.header().set("Content-Type", "text/plain");
  EXPECT_FALSE(gziphttp::New(typed)->contentTypeIsPlaceholder());
}

class CompressedFiles : public filetest::ServedTree {
 protected:
  void SetUp() override {
    tree.file("notes.txt", "first line\n<b>not markup</b>\n");
    tree.file("data.bin", std::string("\x00\x01\x02\xff", 4));
    tree.file("page.html", "<p>page</p>");
    tree.file("noext", "plain words");
    tree.dir("docs");
    serveTree();
  }

  // The reply of h for path through the gzip stage; stageType is set first, as a media
  // row does, when not empty.
  http::Recorder get(const std::string& path, const std::string& stageType = "",
                     const http::Handler* h = nullptr) {
    http::Handler inner = [&, stageType](http::ResponseWriter& w, http::Request& r) {
      if (!stageType.empty()) w.header().set("Content-Type", stageType);
      (h ? *h : serve)(w, r);
    };
    return support::record(gziphttp::gzip(inner),
                           support::request("GET", path, "", {{"Accept-Encoding", "gzip"}}));
  }

};

TEST_F(CompressedFiles, KeepTheTypeTheyHaveUncompressed) {
  struct Case {
    const char* path;
    const char* stageType;
    const char* want;
  };
  const Case cases[] = {
      {"/notes.txt", "", "text/plain; charset=utf-8"},          // sniffed: no markup
      {"/data.bin", "", "application/octet-stream"},            // sniffed: downloads
      {"/noext", "", "text/plain; charset=utf-8"},              // sniffed
      {"/page.html", "", "text/html; charset=utf-8"},           // the extension table
      {"/page.html", "text/html", "text/html"},                 // a media row's type stays
      {"/data.bin", "image/png", "image/png"},                  // whatever the file holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.stageType);
    http::Recorder uncompressed = support::record(
        [&](http::ResponseWriter& w, http::Request& r) {
          if (*c.stageType) w.header().set("Content-Type", c.stageType);
          serve(w, r);
        },
        support::request("GET", c.path));
    http::Recorder rec = get(c.path, c.stageType);
    EXPECT_EQ(rec.status(), 200);
    EXPECT_EQ(rec.header().values("Content-Type"), std::vector<std::string>{c.want});
    EXPECT_EQ(rec.header().get("Content-Type"), uncompressed.header().get("Content-Type"));
    EXPECT_EQ(rec.header().get("Content-Encoding"), "gzip");
  }
}

TEST_F(CompressedFiles, OtherRepliesKeepWhatTheyHave) {
  // The file handler's redirect carries no type, as uncompressed.
  http::Recorder redirect = get("/docs");
  EXPECT_EQ(redirect.status(), 301);
  EXPECT_FALSE(redirect.header().has("Content-Type"));
  // A media row's type stays on the redirect too.
  EXPECT_EQ(get("/docs", "image/jpeg").header().get("Content-Type"), "image/jpeg");

  http::Recorder missing = get("/missing.txt");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.header().get("Content-Type"), "text/plain; charset=utf-8");

  // The redirect after an upload or a delete leaves the placeholder, and writes no body.
  http::Handler uploaded = [](http::ResponseWriter& w, http::Request& r) {
    http::redirect(w, r, "/docs/", 303);
  };
  http::Recorder after = get("/docs/__upload__", "", &uploaded);
  EXPECT_EQ(after.status(), 303);
  EXPECT_EQ(after.header().get("Content-Type"), "text/html");
}

}  // namespace
