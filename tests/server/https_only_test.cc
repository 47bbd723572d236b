#include "server/https_only.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "http/recorder.h"
#include "http/url.h"

namespace {

// Captures what the logger writes to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

http::Request makeRequest(std::string method, std::string target, std::string host) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  auto url = http::parseRequestTarget(target, r.method);
  EXPECT_TRUE(url.ok()) << target;
  if (url) r.url = *url;
  if (!host.empty()) r.header.set("Host", host);
  r.host = r.url.host.empty() ? host : r.url.host;
  r.setAddresses("127.0.0.1:50000", "127.0.0.1:8100");
  return r;
}

struct Reached {
  int calls = 0;
  http::Handler handler() {
    return [this](http::ResponseWriter& w, http::Request&) {
      ++calls;
      w.writeHeader(299);
    };
  }
};

TEST(HttpsOnly, OffPassesEverythingWithoutLooking) {
  Reached next;
  auto h = server::httpsOnly(false, next.handler());
  for (const char* target : {"/x", "http://a.example/x", "https://a.example/x"}) {
    http::Recorder w;
    auto r = makeRequest("GET", target, "h.example");
    h(w, r);
    EXPECT_EQ(w.status(), 299) << target;
  }
  EXPECT_EQ(next.calls, 3);
}

TEST(HttpsOnly, HttpsSchemePassesExactly) {
  Reached next;
  auto h = server::httpsOnly(true, next.handler());
  http::Recorder w;
  auto r = makeRequest("GET", "https://a.example/text.txt", "h.example");
  h(w, r);
  EXPECT_EQ(next.calls, 1);
  EXPECT_EQ(w.status(), 299);
}

TEST(HttpsOnly, RedirectsWith303AndOneLogLine) {
  struct Case {
    std::string method, target, host, location, logged;
  };
  const Case cases[] = {
      // The plain port names no TLS listener: https gets its own.
      {"GET", "/text.txt?a=1", "127.0.0.1:9000", "https://127.0.0.1/text.txt?a=1",
       "/text.txt?a=1"},
      {"GET", "/a/b", "example.com:8443", "https://example.com/a/b", "/a/b"},
      {"GET", "/a", "[::1]:8080", "https://[::1]/a", "/a"},
      {"GET", "/a", "[fe80::1]", "https://[fe80::1]/a", "/a"},
      {"GET", "/t", "", "https://127.0.0.1/t", "/t"},
      {"GET", "/t", "evil.example/x", "https://127.0.0.1/t", "/t"},
      {"GET", "/t", "a b", "https://127.0.0.1/t", "/t"},
      {"GET", "/t?", "h", "https://h/t", "/t?"},
      {"GET", "/%41b%2Fc", "h", "https://h/%41b%2Fc", "/%41b%2Fc"},
      {"GET", "/names/with%20space.txt", "h", "https://h/names/with%20space.txt",
       "/names/with%20space.txt"},
      {"GET", "/x?a=%0D%0Ab", "h", "https://h/x?a=%0D%0Ab", "/x?a=%0D%0Ab"},
      {"GET", "http://other.example:99/p?q=1", "h", "https://other.example/p?q=1",
       "http://other.example:99/p?q=1"},
      {"GET", "HTTPS://other.example/t", "h", "https://other.example/t", "HTTPS://other.example/t"},
      {"GET", "http://user:pw@other.example/x", "h", "https://other.example/x",
       "http://user:xxxxx@other.example/x"},
      {"POST", "/t", "h", "https://h/t", "/t"},
      {"CONNECT", "/x/../y", "h", "https://h/x/../y", "/x/../y"},
  };
  for (const auto& c : cases) {
    Reached next;
    auto h = server::httpsOnly(true, next.handler());
    http::Recorder w;
    auto r = makeRequest(c.method, c.target, c.host);
    StderrCapture err;
    h(w, r);
    std::string log = err.text();
    EXPECT_EQ(next.calls, 0) << c.target;
    EXPECT_EQ(w.status(), 303) << c.target;
    EXPECT_EQ(w.header().get("Location"), c.location) << c.target;
    ASSERT_GE(log.size(), 20u) << c.target;
    EXPECT_EQ(log.substr(20), "redirecting: " + c.logged + "\n") << c.target;
    EXPECT_EQ(log.find("pw"), std::string::npos) << c.target;
  }
}

TEST(HttpsOnly, LocalIPv6AddressKeepsItsBrackets) {
  auto r = makeRequest("GET", "/t", "");
  r.setAddresses("[::1]:50000", "[::1]:8100");
  EXPECT_EQ(server::httpsTarget(r), "https://[::1]/t");
}

TEST(HttpsOnly, ReplyBodyAndTypeFollowTheMethod) {
  Reached next;
  auto h = server::httpsOnly(true, next.handler());
  struct Case {
    std::string method;
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "text/html; charset=utf-8", "<a href=\"https://h/a?b=1&amp;c\">See Other</a>.\n\n"},
      {"HEAD", "text/html; charset=utf-8", ""},
      {"POST", "", ""},
  };
  for (const auto& c : cases) {
    http::Recorder w;
    auto r = makeRequest(c.method, "/a?b=1&c", "h");
    StderrCapture quiet;
    h(w, r);
    EXPECT_EQ(w.header().get("Content-Type"), c.type) << c.method;
    EXPECT_EQ(w.body(), c.body) << c.method;
  }
}

}  // namespace
