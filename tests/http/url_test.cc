#include <gtest/gtest.h>

#include <string>

#include "http/url.h"

namespace {

struct ParseCase {
  const char* target;
  const char* method;
  const char* scheme;
  const char* host;
  const char* path;
  const char* rawQuery;
  const char* text;  // Url::string()
};

const ParseCase kParses[] = {
    {"/", "GET", "", "", "/", "", "/"},
    {"/a%20b?x=1&y", "GET", "", "", "/a b", "x=1&y", "/a%20b?x=1&y"},
    {"/%41b%2Fc", "GET", "", "", "/Ab/c", "", "/%41b%2Fc"},
    {"/\xC3\xBCn\xC3\xAF", "GET", "", "", "/\xC3\xBCn\xC3\xAF", "", "/%C3%BCn%C3%AF"},
    {"/text.txt?", "GET", "", "", "/text.txt", "", "/text.txt?"},
    {"/a?b?c", "GET", "", "", "/a", "b?c", "/a?b?c"},
    {"/a#b", "GET", "", "", "/a#b", "", "/a%23b"},
    {"/x?a=%0D%0ALocation:%20evil", "GET", "", "", "/x", "a=%0D%0ALocation:%20evil",
     "/x?a=%0D%0ALocation:%20evil"},
    {"/names/q%3Fmark.txt", "GET", "", "", "/names/q?mark.txt", "", "/names/q%3Fmark.txt"},
    {"http://other.example:99/p?q=1", "GET", "http", "other.example:99", "/p", "q=1",
     "http://other.example:99/p?q=1"},
    {"HTTPS://other.example/text.txt", "GET", "HTTPS", "other.example", "/text.txt", "",
     "HTTPS://other.example/text.txt"},
    {"http://example.com", "GET", "http", "example.com", "", "", "http://example.com"},
    {"http://[::1]:8080/x", "GET", "http", "[::1]:8080", "/x", "", "http://[::1]:8080/x"},
    {"example.com:443", "CONNECT", "", "example.com:443", "", "", "//example.com:443"},
    {"/x/../y", "CONNECT", "", "", "/x/../y", "", "/x/../y"},
    {"*", "OPTIONS", "", "", "", "", ""},
};

TEST(ParseRequestTarget, Forms) {
  for (const auto& c : kParses) {
    auto url = http::parseRequestTarget(c.target, c.method);
    ASSERT_TRUE(url.ok()) << c.target << ": " << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme) << c.target;
    EXPECT_EQ(url->host, c.host) << c.target;
    EXPECT_EQ(url->path, c.path) << c.target;
    EXPECT_EQ(url->rawQuery, c.rawQuery) << c.target;
    EXPECT_EQ(url->string(), c.text) << c.target;
  }
}

// A decoded NUL stays in the path, so that no look-up can take it for the path's end.
TEST(ParseRequestTarget, NulStaysInPath) {
  auto url = http::parseRequestTarget("/text.txt%00.bin", "GET");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->path, std::string("/text.txt\0.bin", 14));
  EXPECT_EQ(url->string(), "/text.txt%00.bin");
}

TEST(ParseRequestTarget, Errors) {
  const struct {
    const char* target;
    const char* method;
    const char* message;
  } cases[] = {
      {"/%zz", "GET", "invalid URL escape \"%zz\""},
      {"/a%4", "GET", "invalid URL escape \"%4\""},
      {"a/b", "GET", "invalid URI for request"},
      {"http:opaque", "GET", "invalid URI for request"},
      {"http://h:x/", "GET", "invalid port \":x\" after host"},
      {"http://[::1/", "GET", "missing ']' in host"},
      {"http://h o/", "GET", nullptr},
      {"/a\x01", "GET", "invalid control character in URL"},
      {"/a\x7f", "GET", "invalid control character in URL"},
      {"", "GET", nullptr},
      {"u@h:1", "CONNECT", nullptr},
  };
  for (const auto& c : cases) {
    auto url = http::parseRequestTarget(c.target, c.method);
    ASSERT_FALSE(url.ok()) << c.target;
    if (c.message) {
      EXPECT_EQ(url.error().message, c.message) << c.target;
    }
  }
}

TEST(Url, UserInformation) {
  auto url = http::parseRequestTarget("http://user:p%40ss@other.example/x", "GET");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(url->hasUser);
  EXPECT_EQ(url->user, "user");
  EXPECT_EQ(url->password, "p@ss");
  EXPECT_EQ(url->host, "other.example");
  EXPECT_EQ(url->string(), "http://user:p%40ss@other.example/x");
  EXPECT_EQ(url->redacted(), "http://user:xxxxx@other.example/x");

  auto nameOnly = http::parseRequestTarget("http://user@h/", "GET");
  ASSERT_TRUE(nameOnly.ok());
  EXPECT_FALSE(nameOnly->hasPassword);
  EXPECT_EQ(nameOnly->redacted(), "http://user@h/");
}

// What the https redirect does: the scheme of an origin-form URL replaced.
TEST(Url, SchemeSetLater) {
  auto url = http::parseRequestTarget("/a%20b?q", "GET");
  ASSERT_TRUE(url.ok());
  url->scheme = "https";
  EXPECT_EQ(url->string(), "https:///a%20b?q");
  url->host = "example.com:8443";
  EXPECT_EQ(url->string(), "https://example.com:8443/a%20b?q");
}

TEST(Url, EscapedPathFallsBackWhenRawPathIsStale) {
  auto url = http::parseRequestTarget("/%41b", "GET");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->escapedPath(), "/%41b");
  url->path = "/other dir";
  EXPECT_EQ(url->escapedPath(), "/other%20dir");
}

TEST(Url, FirstSegmentWithColonIsNotAScheme) {
  http::Url url;
  url.path = "a:b/c";
  EXPECT_EQ(url.string(), "./a:b/c");
}

}  // namespace
