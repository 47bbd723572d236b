// The stages that hand heavy work to the worker pool: inside a request's coroutine they give
// the same answer as on the calling thread, and a Markdown page waits for the Markdown budget
// without holding its I/O thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "http/file_server.h"
#include "http/recorder.h"
#include "server/dirpage.h"
#include "server/mdpage.h"
#include "server/tree_ops.h"
#include "support/request.h"
#include "support/string_body.h"
#include "support/temp_tree.h"
#include "work/budgets.h"
#include "work/limits.h"
#include "work/signal.h"

namespace {

namespace asio = boost::asio;
namespace stdfs = std::filesystem;

struct Answer {
  int status;
  std::string location;
  std::string body;
  std::string error;
};

class OffloadTest : public ::testing::Test {
 protected:
  // Runs op for a request of path, in a coroutine (with a yield) or on this thread.
  Answer run(const std::string& path, bool inCoroutine,
             const std::function<folio::Status(http::ResponseWriter&, http::Request&)>& op,
             http::BodyReader* body = nullptr, const std::string& contentType = "") {
    support::StringBody none("");
    http::Request r = support::request("POST", path);
    r.body = body ? body : &none;
    if (!contentType.empty()) r.header.set("Content-Type", contentType);
    http::Recorder w;
    folio::Status err;
    if (inCoroutine) {
      asio::io_context io(1);
      asio::spawn(io, [&](asio::yield_context context) {
        work::Yield yield{context};
        r.yield = &yield;
        err = op(w, r);
        r.yield = nullptr;
      });
      io.run();
    } else {
      err = op(w, r);
    }
    return {w.status(), w.header().get("Location"), w.body(), err ? err->message : ""};
  }

  support::TempTree tree_{"offload"};
  const std::string root_ = tree_.root();
};

// Each kind of heavy work, large enough to leave the I/O thread, answers as it does inline.
TEST_F(OffloadTest, HeavyStagesAnswerAsTheyDoInline) {
  std::string doc;
  for (int i = 0; doc.size() < 2 * work::kInlineMarkdownBytes; ++i)
    doc += "## Part " + std::to_string(i) + "\n\nSome *text* and a <http://x.test/" + std::to_string(i) + ">.\n\n";
  std::ofstream(root_ + "/big.md") << doc;
  stdfs::create_directories(root_ + "/many");
  for (int i = 0; i < 4000; ++i) std::ofstream(root_ + "/many/entry-" + std::to_string(i) + ".txt");
  struct stat st;
  ASSERT_EQ(::stat((root_ + "/many").c_str(), &st), 0);
  if (st.st_size <= work::kInlineDirectoryBytes) GTEST_SKIP() << "this file system keeps small directory sizes";

  auto page = server::withMD(root_, true, "<style/>", "c", http::fileServer(root_));
  auto listing = server::withDel(root_, false, http::fileServer(root_));
  auto serve = [](http::Handler& h) {
    return [&h](http::ResponseWriter& w, http::Request& r) -> folio::Status {
      h(w, r);
      return {};
    };
  };
  // The delete buttons triple a listing: its part before them is beyond the inline size too.
  for (auto [what, path, handler, atLeast] :
       {std::tuple{"markdown page", "/big.md", &page, doc.size()},
        std::tuple{"directory page", "/many/", &listing, 3 * size_t{work::kInlineListingBytes}}}) {
    SCOPED_TRACE(what);
    Answer inline_ = run(path, false, serve(*handler));
    Answer offloaded = run(path, true, serve(*handler));
    EXPECT_EQ(offloaded.status, 200);
    EXPECT_GT(offloaded.body.size(), atLeast);
    EXPECT_EQ(offloaded.body, inline_.body);
  }
  EXPECT_EQ(work::markdownMemory().used(), 0);
}

TEST_F(OffloadTest, ALargeTreeIsDeletedAndALargePartStoredFromACoroutine) {
  for (int d = 0; d < 20; ++d) {
    stdfs::create_directories(root_ + "/tree/d" + std::to_string(d) + "/inner");
    for (int i = 0; i < 50; ++i)
      std::ofstream(root_ + "/tree/d" + std::to_string(d) + "/inner/f" + std::to_string(i));
  }
  Answer removed = run("/tree/__delete__", true, [this](auto& w, auto& r) { return server::del(root_, w, r); });
  EXPECT_EQ(removed.error, "");
  EXPECT_EQ(removed.status, 303);
  EXPECT_FALSE(stdfs::exists(root_ + "/tree"));

  const std::string content(4 * work::kInlineStoreBytes, 'u');
  support::StringBody body(
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"u.bin\"\r\n\r\n" + content +
      "\r\n--B--\r\n");
  Answer stored = run("/__upload__", true, [this](auto& w, auto& r) { return server::upload(root_, w, r); }, &body, "multipart/form-data; boundary=B");
  EXPECT_EQ(stored.error, "");
  EXPECT_EQ(stored.status, 303);
  std::ifstream in(root_ + "/u.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

// While the Markdown budget is taken, a large page waits for its turn: its coroutine yields
// the thread, so the holder can run and give the budget back.
TEST_F(OffloadTest, ALargePageWaitsForTheMarkdownBudget) {
  std::ofstream(root_ + "/big.md") << std::string(2 * work::kInlineMarkdownBytes, 'x') << "\n";
  work::Budget& budget = work::markdownMemory();
  work::Lease holder(budget);
  ASSERT_TRUE(holder.tryGrow(budget.capacity()));

  auto page = server::withMD(root_, true, "", "c", http::fileServer(root_));
  asio::io_context io(1);
  http::Recorder w;
  std::string seenMeanwhile;
  asio::spawn(io, [&](asio::yield_context context) {
    work::Yield yield{context};
    support::StringBody none("");
    http::Request r = support::request("GET", "/big.md");
    r.body = &none;
    r.yield = &yield;
    page(w, r);
  });
  asio::spawn(io, [&](asio::yield_context) {
    seenMeanwhile = "waiting " + std::to_string(budget.waiting()) + ", written " +
                    std::to_string(w.body().size());
    holder.reset();
  });
  io.run();
  EXPECT_EQ(seenMeanwhile, "waiting 1, written 0");
  EXPECT_NE(w.body().find("<p>xxxx"), std::string::npos);
  EXPECT_EQ(budget.used(), 0);
}

}  // namespace
