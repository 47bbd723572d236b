/*
 * Feeds multipart bodies held in memory to the form reader and checks the fields, files and error
 * texts that come out. The bodies are handed over in slices of chosen sizes, so that delimiters
 * and headers also fall across two reads. File parts are compared by copying them out, which works
 * the same for parts in memory and parts on disk. The spill tests set a small memory limit and
 * look into the temporary directory while the form lives and after it is gone. The last test
 * damages a good body at random and asks only that whatever still parses is consistent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "http/multipart.h"
#include "multipart_support.h"
#include "support/temp_file.h"

namespace {

using namespace testing_multipart;
constexpr int64_t kMiB = 1 << 20;

// The content of a file part, read back through copyTo.
std::string contentOf(const http::FileHeader& fh) {
  // A false result from copyTo means success. The checks are EXPECT because ASSERT cannot be used
  // in a function that returns a value. The length comes from seeking to the end, and pread then
  // reads from offset 0 whatever the file position is.
  support::TempFile copy("");
  EXPECT_FALSE(fh.copyTo(copy.fd(), "out"));
  std::string out(static_cast<size_t>(lseek(copy.fd(), 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(copy.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

// The reader is gone when this returns, so the form has to stand on its own. The body stays with
// the caller, who can look at its counters afterwards.
folio::Result<std::unique_ptr<http::MultipartForm>> readForm(StringBody& body, int64_t maxMemory,
                                                             const std::string& boundary = "B") {
  http::MultipartReader reader(body, boundary);
  return reader.readForm(maxMemory);
}

// Content that comes close to the delimiter in every way that must not end the part.
const std::string kTricky = std::string("a\r\n--\r\n--Bx\r\n-B\r\n--B-x\n--B\x00\r") + "\r\n--" +
                            "\r\n--b" + std::string(3, '\0') + "end";

TEST(MultipartReader, SameFormWhateverTheSliceSize) {
  const std::string body = "preamble line\r\n" +
                           buildBody("B", {{field("title"), "hello"},
                                           {file("file", "a.txt"), kTricky},
                                           {file("file", "b.bin"), std::string(70000, 'x')},
                                           {field("empty"), ""}}) +
                           "epilogue";
  // A slice of 1 splits every multi-byte delimiter across reads; 1 << 20 is larger than the whole
  // body of a little over 70,000 bytes, so the slice size no longer cuts it.
  for (size_t slice : {1, 2, 3, 7, 64, 4095, 1 << 20}) {
    StringBody b(body, slice);
    auto form = readForm(b, 100 * kMiB);
    ASSERT_TRUE(form.ok()) << slice << ": " << form.error().message;
    EXPECT_EQ((*form)->value["title"], std::vector<std::string>{"hello"}) << slice;
    EXPECT_EQ((*form)->value["empty"], std::vector<std::string>{""}) << slice;
    ASSERT_EQ((*form)->file["file"].size(), 2u) << slice;
    const http::FileHeader* first = (*form)->firstFile("file");
    EXPECT_EQ(first->filename, "a.txt");
    EXPECT_EQ(contentOf(*first), kTricky) << slice;
    EXPECT_EQ(first->size, static_cast<int64_t>(kTricky.size()));
    EXPECT_EQ(contentOf((*form)->file["file"][1]), std::string(70000, 'x')) << slice;
    EXPECT_EQ(first->header.get("Content-Disposition"), file("file", "a.txt"));
  }
}

TEST(MultipartReader, BareLineFeedsAreAccepted) {
  // The line feed before the closing delimiter belongs to the delimiter, so the content ends at
  // "line2" without it.
  StringBody b(
      "--B\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\n\nline1\nline2\n--B--\n");
  auto form = readForm(b, kMiB);
  ASSERT_TRUE(form.ok()) << form.error().message;
  EXPECT_EQ(contentOf(*(*form)->firstFile("f")), "line1\nline2");
}

TEST(MultipartReader, StopsReadingAtTheClosingDelimiter) {
  // The client announced more than it sent and waits: reading past the delimiter would fail.
  const std::string body = buildBody("B", {{file("file", "t.txt"), "data"}});
  // The third argument is the error the body gives once its data is used up. A form that reads
  // without error and a readsAtEnd of 0 together show that the reader never asked again after the
  // closing delimiter.
  StringBody b(body, 1 << 20, "unexpected EOF");
  auto form = readForm(b, kMiB);
  ASSERT_TRUE(form.ok()) << form.error().message;
  EXPECT_EQ(b.readsAtEnd, 0);
  EXPECT_EQ(contentOf(*(*form)->firstFile("file")), "data");
}

TEST(MultipartReader, FileNamesAndSkippedParts) {
  const std::string body =
      buildBody("B", {{"form-data; filename=\"noname.txt\"", "x"},               // no name: skipped
                      {"attachment; name=\"file\"; filename=\"att.txt\"", "x"},  // not form-data
                      {"form-data; name=\"file\"", "plain value"},  // a field, not a file
                      {"form-data; name=\"file\"; filename=\"../up/x.txt\"", "1"},
                      {"form-data; name=\"n2\"; filename=\"dir/\"", "2"},
                      {"form-data; name=\"n3\"; filename=\"///\"", "3"},
                      {"form-data; name=\"n4\"; filename=\"C:\\dir\\w.txt\"", "4"},
                      {"FORM-DATA; NAME=\"n5\"; FILENAME=\"hc.txt\"", "5"},
                      {"form-data; name=\"n6\"; filename=\"\"", "6"}});  // empty file name: a field
  StringBody b(body, 5);
  auto form = readForm(b, kMiB);
  ASSERT_TRUE(form.ok()) << form.error().message;
  auto& f = **form;
  EXPECT_EQ(f.value["file"], std::vector<std::string>{"plain value"});
  EXPECT_EQ(f.value["n6"], std::vector<std::string>{"6"});
  // Three parts carry the name "file", but the attachment is skipped and the one without a file
  // name is a field, which leaves one file.
  ASSERT_EQ(f.file["file"].size(), 1u);
  // Only the last path element is kept: "../up/x.txt" gives "x.txt", "dir/" gives "dir", and
  // nothing but slashes gives "/". A backslash is no separator, so the Windows path stays whole.
  EXPECT_EQ(f.firstFile("file")->filename, "x.txt");
  EXPECT_EQ(f.firstFile("n2")->filename, "dir");
  EXPECT_EQ(f.firstFile("n3")->filename, "/");
  EXPECT_EQ(f.firstFile("n4")->filename, "C:\\dir\\w.txt");
  EXPECT_EQ(f.firstFile("n5")->filename, "hc.txt");
  EXPECT_EQ(f.firstFile("missing"), nullptr);
  EXPECT_EQ(f.file.count("n6"), 0u);
}

TEST(MultipartReader, MalformedBodies) {
  const std::string head =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\n";
  struct Case {
    const char* what;
    std::string body;
    std::string error;  // "" when the form is read
    bool hasFile = false;
  };
  // Where the body ends decides the result. Inside the content of a named part it is an unexpected
  // EOF; right after a delimiter line or inside the next headers the form is accepted with what
  // came before. A part without a form-data name is passed over, so running out there is reported
  // as the EOF of NextPart.
  const std::vector<Case> cases = {
      {"empty body", "", "multipart: NextPart: EOF"},
      {"no delimiter at all", "just text\r\n", "multipart: NextPart: EOF"},
      {"wrong boundary", "--C\r\n\r\nx\r\n--C--\r\n", "multipart: NextPart: EOF"},
      {"cut inside the content", head + "some cont", "unexpected EOF"},
      {"no closing delimiter", head + "content\r\n", "unexpected EOF"},
      {"cut after a delimiter", head + "content\r\n--B\r\n", "", true},
      {"cut inside the headers", "--B\r\nContent-Disposition: form-da", ""},
      {"part without a closing delimiter", head + "c\r\n--B\r\nok: 1\r\n\r\nv\r\n--Bx\r\n",
       "multipart: NextPart: EOF"},
      {"line after a part", head + "c\r\n--B--x\r\n",
       "multipart: expecting a new Part; got line \"--B--x\\r\\n\""},
      {"header without colon", "--B\r\nno colon here\r\n\r\n",
       "malformed MIME header: missing colon: \"no colon here\""},
      {"header starting with a blank", "--B\r\n folded\r\n\r\n",
       "malformed MIME header initial line:  folded"},
      {"header name with a blank", "--B\r\nbad name: x\r\n\r\n",
       "malformed MIME header line: bad name: x"},
      {"long preamble line", std::string(5000, 'p') + "\r\n",
       "multipart: NextPart: bufio: buffer full"},
  };
  for (const Case& c : cases) {
    // One byte at a time and in large slices: the error text must not depend on how the data
    // arrives.
    for (size_t slice : {1, 1 << 20}) {
      StringBody b(c.body, slice);
      auto form = readForm(b, kMiB);
      if (c.error.empty()) {
        ASSERT_TRUE(form.ok()) << c.what << ": " << form.error().message;
        EXPECT_EQ((*form)->firstFile("file") != nullptr, c.hasFile) << c.what;
      } else {
        ASSERT_FALSE(form.ok()) << c.what;
        EXPECT_EQ(form.error().message, c.error) << c.what << " slice " << slice;
      }
    }
  }
}

TEST(MultipartReader, BodyReadErrorsPassThrough) {
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\npartial";
  // The content is cut short here as well, but the body's own error must come through and not be
  // replaced by "unexpected EOF".
  StringBody b(body, 1 << 20, "connection reset by peer");
  auto form = readForm(b, kMiB);
  ASSERT_FALSE(form.ok());
  EXPECT_EQ(form.error().message, "connection reset by peer");
}

TEST(MultipartReader, EmptyBoundaryIsRefused) {
  // The body starts with what an empty boundary would make a delimiter, and is refused all the
  // same.
  StringBody b("--\r\n\r\n");
  auto form = readForm(b, kMiB, "");
  ASSERT_FALSE(form.ok());
  EXPECT_EQ(form.error().message, "multipart: boundary is empty");
}

TEST(MultipartReader, LimitsGiveMessageTooLarge) {
  const std::string tooLarge(http::kErrMessageTooLarge);
  struct Case {
    const char* what;
    std::string body;
    int64_t maxMemory;
  };
  std::string manyHeaders = "--B\r\n";
  for (int i = 0; i < 10001; ++i) manyHeaders += "X-H: v\r\n";
  std::string manyParts;
  for (int i = 0; i < 1001; ++i) manyParts += "--B\r\n\r\nx\r\n";
  // Each row is meant to hit one limit. The two fields, 6 and 5 MiB, each fit the extra 10 MiB but
  // together exceed it with a memory limit of 0. The other rows allow 100 MiB, so it is the header
  // size, the header count or the part count that stops them.
  const std::vector<Case> cases = {
      {"fields beyond the limit plus 10 MiB",
       buildBody("B", {{field("a"), std::string(6 * kMiB, 'a')},
                       {field("b"), std::string(5 * kMiB, 'b')}}),
       0},
      {"endless header line", "--B\r\nX-Long: " + std::string(11 * kMiB, 'h'), 100 * kMiB},
      {"too many header lines", manyHeaders + "\r\n", 100 * kMiB},
      {"too many parts", manyParts, 100 * kMiB},
  };
  for (const Case& c : cases) {
    StringBody b(c.body);
    auto form = readForm(b, c.maxMemory);
    ASSERT_FALSE(form.ok()) << c.what;
    EXPECT_EQ(form.error().message, tooLarge) << c.what;
  }
  // Fields may use the extra 10 MiB; file parts never count against it.
  StringBody ok(buildBody("B", {{field("a"), std::string(9 * kMiB, 'a')},
                                {file("f", "big"), std::string(3 * kMiB, 'f')}}));
  // With a limit of 1 MiB fields may take 11 MiB. The 9 MiB field fits, but would not if the 3 MiB
  // file were counted too (12 MiB). The file is over the 1 MiB limit and goes to disk.
  auto form = readForm(ok, kMiB);
  ASSERT_TRUE(form.ok()) << form.error().message;
  EXPECT_TRUE((*form)->firstFile("f")->onDisk());
}

TEST_F(SpillTest, PartsBeyondTheMemoryLimitGoWholeToUnnamedFiles) {
  const std::string small(600, 's');
  const std::string big(5000, 'b');
  const std::string second(500, 't');  // fits the limit alone, not after the first part
  StringBody b(buildBody("B", {{file("a", "small"), small},
                               {file("b", "big"), big},
                               {file("c", "second"), second},
                               {file("d", "tiny"), "xyz"}}),
               333);
  {
    // The limit of 1024 is used up in order: "a" takes 600 and leaves at most 424, so "b" (5000)
    // and "c" (500) go to disk. "d" still fits with 3 bytes, since spilled parts do not use up
    // what is left. The block ends the form's life before the last check.
    auto form = readForm(b, 1024);
    ASSERT_TRUE(form.ok()) << form.error().message;
    auto& f = **form;
    EXPECT_FALSE(f.firstFile("a")->onDisk());
    EXPECT_TRUE(f.firstFile("b")->onDisk());
    EXPECT_TRUE(f.firstFile("c")->onDisk());
    EXPECT_FALSE(f.firstFile("d")->onDisk());
    EXPECT_EQ(contentOf(*f.firstFile("a")), small);
    EXPECT_EQ(contentOf(*f.firstFile("b")), big);
    EXPECT_EQ(contentOf(*f.firstFile("c")), second);
    EXPECT_EQ(f.firstFile("b")->size, 5000);
    EXPECT_EQ(tree_.names(), std::vector<std::string>{}) << "a temporary file has a name";
  }
  EXPECT_EQ(tree_.names(), std::vector<std::string>{});
}

TEST_F(SpillTest, AFailedFormLeavesNothingBehind) {
  // Built without the closing delimiter, so that the ten bytes cut below come off the part itself.
  // With a limit of 100 the part has spilled long before the data ends.
  std::string body = buildBody("B", {{file("a", "big"), std::string(4096, 'b')}}, false);
  body.resize(body.size() - 10);  // cut inside the spilled part
  StringBody b(body, 100);
  auto form = readForm(b, 100);
  ASSERT_FALSE(form.ok());
  EXPECT_EQ(form.error().message, "unexpected EOF");
  EXPECT_EQ(tree_.names(), std::vector<std::string>{});
}

TEST_F(SpillTest, UnusableTempDirIsReported) {
  // The directory matters only once a part spills, hence the limit of 100 for a part of 4096
  // bytes.
  env_.set("TMPDIR", dir_ + "/missing");
  StringBody b(buildBody("B", {{file("a", "big"), std::string(4096, 'b')}}));
  auto form = readForm(b, 100);
  ASSERT_FALSE(form.ok());
  EXPECT_EQ(form.error().message,
            "open " + dir_ + "/missing/multipart-: no such file or directory");
}

TEST(ParseMultipartForm, ReadsTheRequestBody) {
  http::Request r;
  StringBody b(buildBody("xyz", {{file("file", "r.txt"), "request body"}}), 10);
  // The request holds only a pointer, so the body must outlive the parsing.
  r.body = &b;
  r.header.set("Content-Type", "multipart/form-data; boundary=xyz");
  auto form = http::parseMultipartForm(r, kMiB);
  ASSERT_TRUE(form.ok()) << form.error().message;
  EXPECT_EQ(contentOf(*(*form)->firstFile("file")), "request body");

  http::Request plain;
  // This body has already been read above; that does not matter, because the content type alone
  // must lead to the refusal.
  plain.body = &b;
  plain.header.set("Content-Type", "text/plain");
  auto none = http::parseMultipartForm(plain, kMiB);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, http::kErrNotMultipart);
}

// Damaged bodies, cut and sliced at random, never crash the reader nor make it loop.
TEST(MultipartReader, SurvivesRandomDamage) {
  const std::string good =
      buildBody("B", {{field("t"), "v"}, {file("file", "x.bin"), kTricky + kTricky}});
  // The fixed seed gives the same sequence of random numbers in each run, so a failure can be
  // repeated.
  std::mt19937 gen(7);
  for (int round = 0; round < 3000; ++round) {
    std::string body = good;
    int edits = 1 + static_cast<int>(gen() % 4);
    for (int e = 0; e < edits && !body.empty(); ++e) {
      // The loop condition keeps the body non-empty here; the remainder by a size of 0 would be
      // undefined.
      size_t at = gen() % body.size();
      switch (gen() % 3) {
        case 0:
          body[at] = static_cast<char>(gen());
          break;
        case 1:
          body.erase(at, 1 + gen() % 8);
          break;
        case 2:
          // Inserts one to four copies of a character that delimiters are made of, which makes
          // broken and near delimiters frequent.
          body.insert(at, std::string(1 + gen() % 4, "\r\n-B"[gen() % 4]));
          break;
      }
    }
    // About one round in four is also cut off. The + 1 allows the full length and keeps the
    // divisor above 0 when the edits have emptied the body.
    if (gen() % 4 == 0) body.resize(gen() % (body.size() + 1));
    StringBody b(body, 1 + gen() % 50);
    // The undamaged file part is longer than 64 bytes and spills, while damage can shorten it
    // enough to stay in memory, so both ways of storing are exercised.
    auto form = readForm(b, 64);
    // An error is a fine outcome for a damaged body; a form that is returned must report sizes
    // that match its contents.
    if (form.ok()) {
      for (auto& [name, files] : (*form)->file) {
        for (auto& fh : files) EXPECT_EQ(static_cast<int64_t>(contentOf(fh).size()), fh.size);
      }
    }
  }
}

}  // namespace
