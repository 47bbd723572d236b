/*
 * Checks how a media type string is split into type and parameters, and how the form boundary is
 * taken from a request's Content-Type fields. Both tests walk a table: a row goes through the
 * function once, and either the parsed value or the exact error text is compared, so a reworded
 * message fails here too. The boundary test builds a fresh request for each row, so no field
 * carries over to the next.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http/multipart.h"

namespace {

// A non-empty error marks a row that must fail; its type and params are then not compared.
struct MediaCase {
  std::string input;
  std::string type;  // "" when an error is expected
  std::map<std::string, std::string> params;
  std::string error = "";
};

TEST(ParseMediaType, Table) {
  // Repeated and extended parameters have their own rules. The same name twice passes when the
  // values agree (a, a) and fails when they differ (a, b). An extended filename* wins over a plain
  // filename, and numbered pieces are joined: "a" and the decoded %41 give aA.
  const std::vector<MediaCase> cases = {
      {"multipart/form-data; boundary=abc", "multipart/form-data", {{"boundary", "abc"}}},
      {"Multipart/Form-Data; BOUNDARY=\"a b;c\"", "multipart/form-data", {{"boundary", "a b;c"}}},
      {"  form-data ;name=\"file\" ; filename=\"x.txt\" ",
       "form-data",
       {{"name", "file"}, {"filename", "x.txt"}}},
      {"form-data; name=file;", "form-data", {{"name", "file"}}},  // trailing semicolon
      {"form-data; filename=\"\"", "form-data", {{"filename", ""}}},
      // An escape of a special character unescapes; any other backslash stays.
      {"form-data; filename=\"a\\\"b\"", "form-data", {{"filename", "a\"b"}}},
      {"form-data; filename=\"C:\\dir\\x.txt\"", "form-data", {{"filename", "C:\\dir\\x.txt"}}},
      {"form-data; name=\"file\"; filename*=UTF-8''%C3%A4.txt",
       "form-data",
       {{"name", "file"}, {"filename", "\xC3\xA4.txt"}}},
      {"form-data; filename=\"plain\"; filename*=utf-8''%C3%A4",
       "form-data",
       {{"filename", "\xC3\xA4"}}},
      {"form-data; filename*0=\"a\"; filename*1*=%41", "form-data", {{"filename", "aA"}}},
      {"form-data; filename*=latin1''x", "form-data", {}},  // unsupported charset is dropped
      {"form-data; name=a; name=a", "form-data", {{"name", "a"}}},
      {"form-data; name=a; name=b", "", {}, "mime: duplicate parameter name"},
      {"form-data; name", "", {}, "mime: invalid media parameter"},
      {"form-data; name=\"open", "", {}, "mime: invalid media parameter"},
      {"form-data; =x", "", {}, "mime: invalid media parameter"},
      {"", "", {}, "mime: no media type"},
      {"multipart form", "", {}, "mime: expected slash after first token"},
      {"multipart/", "", {}, "mime: expected token after slash"},
      {"multipart/form-data x", "", {}, "mime: unexpected content after media subtype"},
  };
  for (const MediaCase& c : cases) {
    auto mt = http::parseMediaType(c.input);
    if (!c.error.empty()) {
      ASSERT_FALSE(mt.ok()) << c.input;
      EXPECT_EQ(mt.error().message, c.error) << c.input;
      continue;
    }
    ASSERT_TRUE(mt.ok()) << c.input << ": " << mt.error().message;
    EXPECT_EQ(mt->type, c.type) << c.input;
    EXPECT_EQ(mt->params, c.params) << c.input;
  }
}

TEST(FormBoundary, ContentTypeRules) {
  struct Case {
    std::vector<std::string> contentType;
    std::string want;  // the boundary, or the error text
    bool ok;
  };
  // A boundary parameter without a value counts as not multipart, while a well-formed type that
  // lacks the parameter is a missing boundary. With two fields the first decides.
  const std::vector<Case> cases = {
      {{}, std::string(http::kErrNotMultipart), false},
      {{"text/plain"}, std::string(http::kErrNotMultipart), false},
      {{"multipart/mixed; boundary=x"}, std::string(http::kErrNotMultipart), false},
      {{"multipart/form-data; boundary"}, std::string(http::kErrNotMultipart), false},
      {{"multipart/form-data"}, std::string(http::kErrMissingBoundary), false},
      {{"multipart/form-data; charset=utf-8"}, std::string(http::kErrMissingBoundary), false},
      {{"MULTIPART/FORM-DATA; Boundary=\"--x y\""}, "--x y", true},
      {{"multipart/form-data; boundary=first", "multipart/form-data; boundary=second"},
       "first",
       true},
  };
  for (const Case& c : cases) {
    http::Request r;
    for (const auto& v : c.contentType) r.header.add("Content-Type", v);
    auto b = http::formBoundary(r);
    // Must stop on a mismatch, because the next line picks value or error by c.ok.
    ASSERT_EQ(b.ok(), c.ok) << (c.contentType.empty() ? "(none)" : c.contentType[0]);
    EXPECT_EQ(c.ok ? *b : b.error().message, c.want);
  }
}

}  // namespace
