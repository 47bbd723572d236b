// Bounds of the form reader that hold as the data arrives: folded part headers within the
// part-header cap, and everything a form keeps in memory within the process's form budget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/multipart.h"
#include "multipart_support.h"
#include "work/budget.h"
#include "work/limits.h"
#include "work/signal.h"

namespace {

constexpr int64_t kKiB = 1 << 10;
constexpr int64_t kMiB = 1 << 20;

// A body made of a head, then the same piece over and over up to a total size, generated as
// it is read; counts what was read.
class RepeatingBody : public http::BodyReader {
 public:
  RepeatingBody(std::string head, std::string piece, int64_t total)
      : head_(std::move(head)), piece_(std::move(piece)), total_(total) {}

  folio::Result<size_t> read(char* buf, size_t n) override {
    size_t k = 0;
    while (k < n && consumed < total_) {
      int64_t at = consumed;
      char c = at < static_cast<int64_t>(head_.size())
                   ? head_[static_cast<size_t>(at)]
                   : piece_[static_cast<size_t>(at - static_cast<int64_t>(head_.size())) %
                            piece_.size()];
      buf[k++] = c;
      ++consumed;
    }
    return k;
  }

  int64_t consumed = 0;

 private:
  std::string head_, piece_;
  int64_t total_;
};

std::string filePart(const std::string& name, const std::string& content) {
  return testing_multipart::buildBody("B", {{testing_multipart::file(name, name + ".bin"), content}},
                                      false);
}
std::string fieldPart(const std::string& name, const std::string& content) {
  return testing_multipart::buildBody("B", {{testing_multipart::field(name), content}}, false);
}
constexpr const char* kEnd = "--B--\r\n";

TEST(MultipartBounds, FoldedHeaderLinesAreJoined) {
  support::StringBody b(
      "--B\r\nContent-Disposition: form-data;\r\n name=\"f\";\r\n\t \tfilename=\"x\"  "
      "\r\nX-Note: one\r\n  two \r\n\r\ncontent\r\n--B--\r\n");
  http::MultipartReader reader(b, "B");
  auto form = reader.readForm(kMiB);
  ASSERT_TRUE(form.ok()) << form.error().message;
  const http::FileHeader* f = (*form)->firstFile("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->header.get("Content-Disposition"), "form-data; name=\"f\"; filename=\"x\"");
  EXPECT_EQ(f->header.get("X-Note"), "one two");
}

// Continuation lines count toward the 10 MiB cap of a part's headers while they are joined:
// the reading stops soon after the cap, however much more the client would send.
TEST(MultipartBounds, FoldedHeaderLinesStopAtThePartHeaderCap) {
  struct Case {
    const char* what;
    std::string piece;
  };
  const std::vector<Case> cases = {
      {"short folded lines", " x\r\n"},
      {"long folded lines", "\t" + std::string(300 * kKiB, 'y') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RepeatingBody body("--B\r\nX-Fold: start\r\n", c.piece, int64_t{1} << 30);
    work::Budget budget(int64_t{1} << 40);
    http::MultipartReader reader(body, "B");
    auto form = reader.readForm(100 * kMiB, budget);
    ASSERT_FALSE(form.ok());
    EXPECT_EQ(form.error().message, http::kErrMessageTooLarge);
    // At most the cap of joined bytes, twice that in short lines (each " x" keeps one blank
    // and one byte of its four), and one read of the reader's window beyond.
    EXPECT_LT(body.consumed, 21 * kMiB);
    EXPECT_EQ(budget.used(), 0);
  }
}

// Part headers take from the form budget as their bytes arrive, so that many slow senders
// of long headers cannot hold more than the budget between them.
TEST(MultipartBounds, PartHeaderBytesTakeFromTheBudget) {
  work::Budget budget(256 * kKiB);
  RepeatingBody body("--B\r\nX-Long: ", "z", int64_t{1} << 30);
  http::MultipartReader reader(body, "B");
  auto form = reader.readForm(100 * kMiB, budget);
  ASSERT_FALSE(form.ok());
  EXPECT_EQ(form.error().message, http::kErrMessageTooLarge);
  EXPECT_LT(body.consumed, work::kFormAllowance + 256 * kKiB + kMiB);
  EXPECT_EQ(budget.used(), 0);
}

class FormBudgetTest : public testing_multipart::SpillTest {
 protected:
  folio::Result<std::unique_ptr<http::MultipartForm>> read(const std::string& body,
                                                           work::Budget& budget,
                                                           work::Yield* yield = nullptr) {
    support::StringBody b(body);
    http::MultipartReader reader(b, "B", yield);
    return reader.readForm(100 * kMiB, budget);
  }
};

// Forms held at the same time share the budget: a file part that finds no room left goes to
// a temporary file at once, although the form's own limit would keep it in memory; the
// memory goes back when a form goes.
TEST_F(FormBudgetTest, FilePartsSpillWhenTheBudgetIsTaken) {
  work::Budget budget(512 * kKiB);
  const std::string big(400 * kKiB, 'b');
  auto first = read(filePart("file", big) + kEnd, budget);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_FALSE((*first)->firstFile("file")->onDisk());
  const int64_t held = budget.used();
  EXPECT_GT(held, 300 * kKiB);

  auto second = read(filePart("file", big) + filePart("small", "tiny") + kEnd, budget);
  ASSERT_TRUE(second.ok()) << second.error().message;
  const http::FileHeader* spilled = (*second)->firstFile("file");
  EXPECT_TRUE(spilled->onDisk());
  EXPECT_EQ(spilled->size, static_cast<int64_t>(big.size()));
  EXPECT_FALSE((*second)->firstFile("small")->onDisk()) << "the allowance keeps small parts";
  EXPECT_EQ(budget.used(), held) << "the spilled part gave its memory back";

  first.value().reset();
  EXPECT_EQ(budget.used(), 0);
  auto third = read(filePart("file", big) + kEnd, budget);
  ASSERT_TRUE(third.ok());
  EXPECT_FALSE((*third)->firstFile("file")->onDisk()) << "room again";
  third.value().reset();
  second.value().reset();
  EXPECT_EQ(budget.used(), 0);
}

// Fields cannot go to disk: beyond the allowance they need the budget, else the form fails.
TEST_F(FormBudgetTest, FieldsBeyondTheAllowanceNeedTheBudget) {
  work::Budget budget(1);
  auto small = read(fieldPart("note", std::string(10 * kKiB, 'n')) + kEnd, budget);
  ASSERT_TRUE(small.ok()) << small.error().message;
  EXPECT_EQ((*small)->value["note"][0].size(), 10u * kKiB);

  auto large = read(fieldPart("note", std::string(200 * kKiB, 'n')) + kEnd, budget);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().message, http::kErrMessageTooLarge);
  EXPECT_EQ(budget.used(), 0);
}

// In a request's coroutine a spilled part is written by the worker pool; what lands in the
// temporary file is the part, byte for byte.
TEST_F(FormBudgetTest, ASpillInACoroutineKeepsEveryByte) {
  boost::asio::io_context io(1);
  work::Budget budget(1);
  std::string content;
  for (int i = 0; content.size() < 3 * kMiB; ++i) content += std::to_string(i) + ",";
  std::string stored;
  boost::asio::spawn(io, [&](boost::asio::yield_context context) {
    work::Yield yield{context};
    auto form = read(filePart("file", content) + kEnd, budget, &yield);
    ASSERT_TRUE(form.ok()) << form.error().message;
    const http::FileHeader* f = (*form)->firstFile("file");
    ASSERT_TRUE(f->onDisk());
    stored.resize(static_cast<size_t>(f->size));
    ASSERT_EQ(pread(f->tmp.get(), stored.data(), stored.size(), 0),
              static_cast<ssize_t>(stored.size()));
  });
  io.run();
  EXPECT_EQ(stored, content);
}

}  // namespace
