/*
 * Checks uploads into and deletes from a directory tree, covering the replies, the error texts
 * with their statuses, and what is left on disk. Most tests go through run(), which builds a
 * request, calls the upload or delete function directly and gathers the result in an Outcome.
 * SetUp() makes a small public tree and points TMPDIR at a directory beside it, and TearDown()
 * fails a test that left a temporary file there. The last tests add threads, the directory page
 * and a real server on a loopback port.
 */
#include "server/tree_ops.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/file_server.h"
#include "http/recorder.h"
#include "http/server.h"
#include "http/status.h"
#include "server/chain.h"
#include "server/dirpage.h"
#include "server/fetch_metadata.h"
#include "support/loopback.h"
#include "support/request.h"
#include "support/scoped_env.h"
#include "support/string_body.h"
#include "support/temp_tree.h"

namespace {

namespace stdfs = std::filesystem;

// A file part; a filename beginning with "*=" is sent as the extended filename* parameter.
std::string filePart(const std::string& filename, const std::string& content,
                     const std::string& name = "file") {
  // For "*=UTF-8''a%00b" the parameter becomes filename*=UTF-8''a%00b, without quotes. Other names
  // go between quotes unescaped, so a backslash reaches the form reader as it is.
  std::string param =
      filename.starts_with("*=") ? "filename" + filename : "filename=\"" + filename + "\"";
  // The part ends without a closing delimiter, so that parts can be put one after another.
  return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"; " + param +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}
// Closes a form. Leaving it off gives the body of an upload that was cut short.
const std::string kEnd = "--B--\r\n";

using support::namesIn;
using support::readFile;

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(root_ + "/upload/subdir");
    stdfs::create_directories(root_ + "/odd ?#%dir");
    stdfs::create_directories(tmp_);
    std::ofstream(root_ + "/upload/existing.txt") << "old\n";
    std::ofstream(root_ + "/text.txt") << "text\n";
    // The target "gone" doesn't exist. Uploads must not create it through the link, and deletes
    // must report the link as missing.
    stdfs::create_symlink("gone", root_ + "/dangling");
    // Temporary files go to a directory outside root_, where TearDown() can count them and they
    // don't show in listings of the public tree.
    env_.set("TMPDIR", tmp_);
    // Fixed here because the tests compare permission bits: 0666 without 022 is 0644.
    umask(022);
  }
  void TearDown() override {
    EXPECT_EQ(namesIn(tmp_), std::vector<std::string>{}) << "temporary files were left";
    // Unmounts before the fixture's members are destroyed, so that the tree is no longer busy when
    // it is removed.
    if (!mounted_.empty()) umount(mounted_.c_str());
  }

  struct Outcome {
    std::string error;  // "" on success
    int status = 0;
    std::string location;
    std::string body;
    int failStatus = 0;  // the status that names the failure
  };
  using Fields = support::Fields;

  // The defaults describe a well-formed POST without fetch metadata, which is how a script would
  // call. A non-empty errorAtEnd makes the body end with that error instead of a normal end.
  Outcome run(bool isUpload, const std::string& path, const std::string& body = "",
              const std::string& contentType = "multipart/form-data; boundary=B",
              const std::string& errorAtEnd = "", const std::string& method = "POST",
              const Fields& fields = {}) {
    http::Request r = support::request(method, path);
    if (!contentType.empty()) r.header.set("Content-Type", contentType);
    for (const auto& [name, value] : fields) r.header.add(name, value);
    support::StringBody b(body, support::StringBody::kWhole, errorAtEnd);
    r.body = &b;
    http::Recorder w;
    folio::Status err = isUpload ? server::upload(root_, w, r) : server::del(root_, w, r);
    Outcome out{err ? err->message : "", w.status(), w.header().get("Location"), w.body(),
                err ? http::statusForError(err->code) : 0};
    // A failed operation must leave the reply untouched, so that its caller can still choose the
    // status and write the error. This is checked for every call that goes through run().
    if (err) {
      EXPECT_TRUE(w.body().empty()) << "a failure wrote " << w.body();
      EXPECT_TRUE(w.header().empty()) << "a failure set headers";
    }
    return out;
  }
  Outcome up(const std::string& path, const std::string& body) { return run(true, path, body); }
  // A delete as a click on the page's button sends it.
  Outcome rm(const std::string& path, const std::string& method = "GET") {
    // The click headers are needed because a GET or HEAD without them is refused before the path
    // matters.
    return run(false, path, "", "", "", method, kClick);
  }

  const Fields kClick = {{"Sec-Fetch-Site", "same-origin"},
                         {"Sec-Fetch-Mode", "navigate"},
                         {"Sec-Fetch-User", "?1"}};

  // tree_ comes first because root_ and tmp_ are initialised from it.
  support::TempTree tree_{"tree-ops"};
  const std::string root_ = tree_.path("public");
  const std::string tmp_ = tree_.path("tmp");
  support::ScopedEnv env_;
  // Set by a test right after it mounts a file system below the root, and read by TearDown().
  // Empty means there is nothing to unmount.
  std::string mounted_;
};

TEST_F(TreeTest, UploadStoresOrRefuses) {
  // Longer than the 255 bytes that common Linux file systems allow for one name.
  const std::string longName(300, 'L');
  struct Case {
    const char* what;
    std::string path;
    std::string filename;
    std::string error;     // "" when stored
    std::string location;  // the redirect on success
    std::string stored;    // path below the root that must hold the content
    int failStatus = 0;
  };
  // Only the last element of the sent name counts, so "../dd.txt" lands in upload as dd.txt. Names
  // without a usable last element point at a directory: ".." at the root, "." and "//" at upload
  // itself, and each is refused with 409. A taken name is 409 too, a missing target directory 404,
  // and a name the system can't accept 400.
  const std::vector<Case> cases = {
      {"new file", "/upload/__upload__", "new.txt", "", "/upload/", "upload/new.txt"},
      {"from the top page", "/__upload__", "top.txt", "", "/", "top.txt"},
      {"directory part of the name", "/upload/__upload__", "../dd.txt", "", "/upload/",
       "upload/dd.txt"},
      {"sub directory in the name", "/upload/__upload__", "sub/sx.txt", "", "/upload/",
       "upload/sx.txt"},
      {"backslash is no separator", "/upload/__upload__", "a\\b.txt", "", "/upload/",
       "upload/a\\b.txt"},
      {"every special character of the listing", "/upload/__upload__", "sp ace?#%&'<>:;=@$+,~*.txt",
       "", "/upload/", "upload/sp ace?#%&'<>:;=@$+,~*.txt"},
      {"a directory whose name needs escaping", "/odd ?#%dir/__upload__", "x.txt", "",
       "/odd%20%3F%23%25dir/", "odd ?#%dir/x.txt"},
      {"existing file", "/upload/__upload__", "existing.txt", "already exists", "", "", 409},
      {"dangling link", "/__upload__", "dangling", "already exists", "", "", 409},
      {"existing directory", "/upload/__upload__", "subdir",
       "open " + root_ + "/upload/subdir: is a directory", "", "", 409},
      {"name ..", "/upload/__upload__", "..", "open " + root_ + ": is a directory", "", "", 409},
      {"name .", "/upload/__upload__", ".", "open " + root_ + "/upload: is a directory", "", "",
       409},
      {"name of slashes", "/upload/__upload__", "//", "open " + root_ + "/upload: is a directory",
       "", "", 409},
      {"missing directory", "/nodir/__upload__", "x.txt",
       "open " + root_ + "/nodir/x.txt: no such file or directory", "", "", 404},
      {"a file as directory", "/text.txt/__upload__", "x.txt",
       "open " + root_ + "/text.txt/x.txt: not a directory", "", "", 404},
      {"name too long", "/upload/__upload__", longName,
       "open " + root_ + "/upload/" + longName + ": file name too long", "", "", 400},
      {"UTF-8 name", "/upload/__upload__", "*=UTF-8''%C3%A4.txt", "", "/upload/",
       "upload/\xC3\xA4.txt"},
      {"NUL in the name", "/upload/__upload__", "*=UTF-8''a%00b",
       "open " + root_ + "/upload/a" + std::string(1, '\0') + "b: invalid argument", "", "", 400},
  };
  for (const Case& c : cases) {
    // Taken before the upload, so that a refused one can be shown to have added or removed
    // nothing.
    auto before = namesIn(root_ + "/upload");
    // The content carries the case's name, so a file left by another case can't pass for this one.
    Outcome o = up(c.path, filePart(c.filename, "content of " + std::string(c.what)) + kEnd);
    EXPECT_EQ(o.error, c.error) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(o.status, 303) << c.what;
      EXPECT_EQ(o.location, c.location) << c.what;
      EXPECT_EQ(readFile(root_ + "/" + c.stored), "content of " + std::string(c.what)) << c.what;
      struct stat st;
      // lstat looks at the entry itself, so a symbolic link in its place would not pass as a plain
      // file.
      ASSERT_EQ(lstat((root_ + "/" + c.stored).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666u & ~0022u) << c.what;  // the tests run with umask 022
    } else {
      EXPECT_EQ(o.failStatus, c.failStatus) << c.what;
      EXPECT_EQ(namesIn(root_ + "/upload"), before) << c.what << ": the tree changed";
    }
  }
  EXPECT_EQ(readFile(root_ + "/upload/existing.txt"), "old\n");
  EXPECT_FALSE(stdfs::exists(root_ + "/gone"));  // nothing was written through the link
}

TEST_F(TreeTest, UploadFormFailures) {
  struct Case {
    const char* what;
    std::string contentType;
    std::string body;
    std::string error;
    int failStatus = 400;
  };
  // Beyond the form reader's count of parts, also in the second reading, which begins where
  // the first one's read-ahead ended.
  std::string manyFields;
  // One such part is 52 bytes, so the 8000 make 416,000 bytes. That is well below the 2 MiB part
  // which the full disk test gets through the form reader, so it is the number of parts that is
  // refused here and not the size.
  for (int i = 0; i < 8000; ++i)
    manyFields += "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n";
  // A part counts as a file only if it has a filename, and it must be called "file". Either one
  // missing gives the same "no such file". Both cut bodies end in EOF, whether the cut comes after
  // a part or inside it.
  const std::vector<Case> cases = {
      {"no content type", "", "abc", "request Content-Type isn't multipart/form-data"},
      {"wrong content type", "text/plain", "abc", "request Content-Type isn't multipart/form-data"},
      {"mixed is no form", "multipart/mixed; boundary=B", filePart("m.txt", "x") + kEnd,
       "request Content-Type isn't multipart/form-data"},
      {"no boundary", "multipart/form-data", "abc", "no multipart boundary param in Content-Type"},
      {"no file name", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n" + kEnd,
       "http: no such file"},
      {"another field only", "multipart/form-data; boundary=B",
       filePart("o.txt", "x", "other") + kEnd, "http: no such file"},
      {"no closing delimiter", "multipart/form-data; boundary=B", filePart("u.txt", "x"),
       "multipart: NextPart: EOF"},
      {"cut inside the part", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c.txt\"\r\n\r\nhalf",
       "multipart: NextPart: EOF"},
      {"too many parts", "multipart/form-data; boundary=B", manyFields + kEnd,
       "multipart: message too large", 413},
  };
  for (const Case& c : cases) {
    Outcome o = run(true, "/upload/__upload__", c.body, c.contentType);
    EXPECT_EQ(o.error, c.error) << c.what;
    EXPECT_EQ(o.failStatus, c.failStatus) << c.what;
  }
  // None of the failures stored anything: upload holds just what SetUp() put there.
  EXPECT_EQ(namesIn(root_ + "/upload"), (std::vector<std::string>{"existing.txt", "subdir"}));
}

TEST_F(TreeTest, FirstFilePartWins) {
  // The first part has the right field name but no filename. It is a plain field and must not hide
  // the file after it.
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nplain\r\n" +
                     filePart("first.txt", "1") + filePart("second.txt", "2") + kEnd;
  EXPECT_EQ(up("/upload/__upload__", body).error, "");
  EXPECT_EQ(readFile(root_ + "/upload/first.txt"), "1");
  // The second file is dropped without an error, since the upload as a whole succeeded.
  EXPECT_FALSE(stdfs::exists(root_ + "/upload/second.txt"));
}

TEST_F(TreeTest, SecondReadingTakesWhatIsLeftOfTheBody) {
  // The first reading fails early, having buffered only the start of the body; the rest,
  // read as a form of its own, holds the file.
  std::string body = "--B\r\nno colon\r\n\r\n";
  // 4000 lines of 100 bytes make 400,000 bytes of filler. It has to be longer than what the first
  // reading buffers, or that reading would swallow the file part and leave nothing for the second.
  for (int i = 0; i < 4000; ++i) body += std::string(98, 'p') + "\r\n";
  body += filePart("late.txt", "found") + kEnd;
  Outcome o = up("/upload/__upload__", body);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(readFile(root_ + "/upload/late.txt"), "found");
}

TEST_F(TreeTest, DisconnectedClientLeavesNothing) {
  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.txt\"\r\n\r\n" +
      std::string(200000, 'c');
  // The body reports the broken connection after its 200,000 bytes, in the middle of the file
  // part.
  Outcome o = run(true, "/upload/__upload__", body, "multipart/form-data; boundary=B",
                  "connection reset by peer");
  // The second reading meets the same broken connection.
  EXPECT_EQ(o.error, "multipart: NextPart: connection reset by peer");
  EXPECT_EQ(o.failStatus, 400);
  EXPECT_EQ(namesIn(root_ + "/upload"), (std::vector<std::string>{"existing.txt", "subdir"}));
}

TEST_F(TreeTest, SpilledPartIsLinkedIntoPlaceOrCopied) {
  const std::string content(300000, 'z');
  // The first target is free and the second is taken, so one spilled part is stored and the other
  // is refused with the old content intact.
  for (std::string target : {root_ + "/upload/linked.bin", root_ + "/upload/existing.txt"}) {
    support::StringBody b(filePart("big.bin", content) + kEnd);
    http::MultipartReader reader(b, "B");
    // The limit of 1000 bytes is far below the 300,000 of the part, which therefore can't stay in
    // memory.
    auto form = reader.readForm(1000);  // forces the part into a temporary file
    ASSERT_TRUE(form.ok()) << form.error().message;
    const http::FileHeader* part = (*form)->firstFile("file");
    ASSERT_TRUE(part->onDisk());
    // Called directly, without upload(), so the target is a full file path and no request or
    // redirect is involved.
    auto err = server::storeFile(*part, target);
    if (target.ends_with("existing.txt")) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message, "already exists");
      EXPECT_EQ(readFile(target), "old\n");
    } else {
      ASSERT_FALSE(err) << err->message;
      EXPECT_EQ(readFile(target), content);
      struct stat st;
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);  // a new file's bits under umask 022, not 0600
    }
  }
}

// Two uploads of one name at the same moment: one wins whole, the other is refused.
TEST_F(TreeTest, ConcurrentUploadsOfOneNameNeverMix) {
  for (int round = 0; round < 30; ++round) {
    // A fresh name in each round, because a name left from an earlier round would make both
    // uploads fail.
    const std::string name = "race" + std::to_string(round) + ".txt";
    std::string results[2];
    std::thread t[2];
    for (int i = 0; i < 2; ++i) {
      // Each thread writes only its own element of results, and they are read after both joins, so
      // no lock is needed. "ab"[i] gives the first upload the letter a and the second b.
      t[i] = std::thread([&, i] {
        results[i] =
            up("/upload/__upload__", filePart(name, std::string(100000, "ab"[i])) + kEnd).error;
      });
    }
    for (auto& th : t) th.join();
    int won = (results[0].empty() ? 1 : 0) + (results[1].empty() ? 1 : 0);
    EXPECT_EQ(won, 1) << results[0] << " / " << results[1];
    std::string stored = readFile(root_ + "/upload/" + name);
    // A file with both letters, or a shorter one, would mean that the writers shared it or that
    // one was seen half done.
    EXPECT_TRUE(stored == std::string(100000, 'a') || stored == std::string(100000, 'b'));
  }
}

TEST_F(TreeTest, FullDiskGivesAClearErrorAndNoPartialFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string small = root_ + "/small";
  stdfs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mount failed";
  // Noted at once, so that TearDown() unmounts even if a check below ends the test early.
  mounted_ = small;
  // 2 << 20 is 2 MiB, twice the size of the mounted file system, so the write must fail partway.
  Outcome o = up("/small/__upload__", filePart("big.bin", std::string(2 << 20, 'f')) + kEnd);
  EXPECT_EQ(o.error, "write " + small + "/big.bin: no space left on device");
  EXPECT_EQ(o.failStatus, 507);
  // The file that was begun has to be gone again, not just reported as failed.
  EXPECT_EQ(namesIn(small), std::vector<std::string>{});
  // The space of the failed upload is free again: a small one fits.
  EXPECT_EQ(up("/small/__upload__", filePart("ok.txt", std::string(500000, 'o')) + kEnd).error, "");
  EXPECT_EQ(namesIn(small), std::vector<std::string>{"ok.txt"});
}

TEST_F(TreeTest, DeleteRemovesAndRedirects) {
  stdfs::create_directories(root_ + "/img/nested/deeper");
  std::ofstream(root_ + "/img/nested/deeper/f.txt") << "f";
  std::ofstream(root_ + "/img/a.png") << "png";
  std::ofstream(root_ + "/keep.txt") << "keep";
  stdfs::create_symlink("keep.txt", root_ + "/link-file");
  stdfs::create_symlink("img", root_ + "/link-dir");
  stdfs::create_directories(root_ + "/sp ace");
  std::ofstream(root_ + "/sp ace/f.txt") << "f";
  std::ofstream(root_ + "/odd ?#%dir/f.txt") << "f";

  struct Case {
    const char* what;
    std::string path;
    std::string location;
    std::string gone;  // entry below the root that is removed
  };
  // The order matters. The links go first, while their targets still exist, and a.png can only be
  // deleted afterwards if removing link-dir left img alone. The whole of img comes after that. The
  // redirect leads to the parent directory with its name escaped, so "/sp ace/" becomes
  // "/sp%20ace/".
  const std::vector<Case> cases = {
      {"link to a file", "/link-file/__delete__", "/", "link-file"},
      {"link to a directory", "/link-dir/__delete__", "/", "link-dir"},
      {"file in a directory", "/img/a.png/__delete__", "/img/", "img/a.png"},
      {"file in a directory with a blank", "/sp ace/f.txt/__delete__", "/sp%20ace/",
       "sp ace/f.txt"},
      {"file in a directory whose name needs escaping", "/odd ?#%dir/f.txt/__delete__",
       "/odd%20%3F%23%25dir/", "odd ?#%dir/f.txt"},
      {"directory with contents", "/img/__delete__", "/", "img"},
      {"top file", "/text.txt/__delete__", "/", "text.txt"},
  };
  for (const Case& c : cases) {
    Outcome o = rm(c.path);
    EXPECT_EQ(o.error, "") << c.what;
    EXPECT_EQ(o.status, 303) << c.what;
    EXPECT_EQ(o.location, c.location) << c.what;
    struct stat st;
    // lstat also finds a link whose target is missing, so a link that was left behind can't look
    // deleted.
    EXPECT_NE(lstat((root_ + "/" + c.gone).c_str(), &st), 0) << c.what;
  }
  EXPECT_EQ(readFile(root_ + "/keep.txt"), "keep");  // a link's target stays
}

TEST_F(TreeTest, DeleteFailures) {
  stdfs::create_directories(root_ + "/x");
  struct Case {
    const char* what;
    std::string path;
    std::string error;
    int failStatus;
  };
  // The length 21 counts 5 bytes of "/text", the NUL, 4 of ".txt" and 11 of "/__delete__"; without
  // it the string would end at the NUL. With a slash after the special element, that element
  // becomes part of the name to delete, and text.txt is no directory to look it up in. The root is
  // refused however the path spells it.
  const std::vector<Case> cases = {
      {"missing entry", "/nope/__delete__", "stat " + root_ + "/nope: no such file or directory",
       404},
      {"dangling link", "/dangling/__delete__",
       "stat " + root_ + "/dangling: no such file or directory", 404},
      {"element after the special one", "/text.txt/__delete__/",
       "stat " + root_ + "/text.txt/__delete__: not a directory", 404},
      {"NUL in the name", std::string("/text\0.txt/__delete__", 21),
       "stat " + root_ + "/text" + std::string(1, '\0') + ".txt: invalid argument", 400},
      {"the root", "/__delete__", "cannot delete the root directory", 403},
      {"the root by an unclean path", "/x/../__delete__", "cannot delete the root directory", 403},
      {"the root without a slash", "__delete__", "cannot delete the root directory", 403},
  };
  auto before = namesIn(root_);
  for (const Case& c : cases) {
    // The click headers go with all three methods, so the refusals come from the path and must be
    // the same for each.
    for (std::string method : {"GET", "HEAD", "CONNECT"}) {
      Outcome o = rm(c.path, method);
      EXPECT_EQ(o.error, c.error) << c.what << " " << method;
      EXPECT_EQ(o.failStatus, c.failStatus) << c.what << " " << method;
    }
  }
  // Compares the top level of the tree after all the failures; the next line makes sure that the
  // dangling link is still a link.
  EXPECT_EQ(namesIn(root_), before);
  EXPECT_TRUE(stdfs::is_symlink(root_ + "/dangling"));
}

// Following a delete link (a crawler, a link checker, prefetching) deletes nothing, and no
// other site can make a browser upload or delete; a click, a typed address and scripts can.
TEST_F(TreeTest, FetchMetadataDecideWhoMayChangeTheTree) {
  const std::string notClicked(server::kNotClicked), otherSite(server::kFromAnotherSite);
  struct Case {
    const char* what;
    std::string method;
    Fields fields;
    std::string deleteError;  // "" when the delete happens
    std::string uploadError;  // "" when the upload is stored
  };
  // Two rules are crossed here. A Sec-Fetch-Site of cross-site or same-site refuses both
  // operations, even with the user mark. Otherwise a GET or HEAD delete needs Sec-Fetch-User to be
  // exactly "?1", while POST and DELETE need no mark. Uploads depend on the first rule only, so a
  // plain GET without headers may upload but not delete.
  const std::vector<Case> cases = {
      {"a click on the page's button", "GET", kClick, "", ""},
      {"a typed address", "GET", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-User", "?1"}}, "", ""},
      {"HEAD of a click", "HEAD", kClick, "", ""},
      {"a followed link", "GET", {}, notClicked, ""},
      {"a followed link, HEAD", "HEAD", {}, notClicked, ""},
      {"prefetching", "GET", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "navigate"}},
       notClicked, ""},
      {"a typed address without the user mark", "GET", {{"Sec-Fetch-Site", "none"}}, notClicked,
       ""},
      {"the user mark in another form", "GET", {{"Sec-Fetch-User", "?0"}}, notClicked, ""},
      {"a script's POST", "POST", {}, "", ""},
      {"a script's DELETE", "DELETE", {}, "", ""},
      {"a click on another site", "GET",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-User", "?1"}}, otherSite, otherSite},
      {"a form on another site", "POST", {{"Sec-Fetch-Site", "cross-site"}}, otherSite, otherSite},
      {"a page of a sibling site", "POST", {{"Sec-Fetch-Site", "same-site"}}, otherSite,
       otherSite},
      {"a fetch of this site", "POST", {{"Sec-Fetch-Site", "same-origin"}}, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(n++) + ".txt";
    std::ofstream(root_ + "/upload/" + name) << "x";
    // Uses run() rather than rm(), which would add the click headers to the case's own fields.
    Outcome d = run(false, "/upload/" + name + "/__delete__", "", "", "", c.method, c.fields);
    EXPECT_EQ(d.error, c.deleteError) << c.what;
    EXPECT_EQ(stdfs::exists(root_ + "/upload/" + name), !c.deleteError.empty()) << c.what;
    EXPECT_EQ(d.failStatus, c.deleteError.empty() ? 0 : 403) << c.what;

    // n has already been raised, so the first case deletes f0.txt and uploads u1.txt. New names
    // keep one case from meeting the files of another.
    const std::string upName = "u" + std::to_string(n) + ".txt";
    Outcome u = run(true, "/upload/__upload__", filePart(upName, "up") + kEnd,
                    "multipart/form-data; boundary=B", "", c.method, c.fields);
    EXPECT_EQ(u.error, c.uploadError) << c.what;
    EXPECT_EQ(stdfs::exists(root_ + "/upload/" + upName), c.uploadError.empty()) << c.what;
    EXPECT_EQ(u.failStatus, c.uploadError.empty() ? 0 : 403) << c.what;
  }
}

TEST_F(TreeTest, RemovalErrorsAreReported) {
  if (geteuid() != 0) {
    stdfs::create_directories(root_ + "/locked/inner");
    std::ofstream(root_ + "/locked/inner/f.txt") << "f";
    // Removing an entry needs write permission on the directory that holds it, so f.txt can't be
    // unlinked while inner is 0555.
    chmod((root_ + "/locked/inner").c_str(), 0555);
    Outcome o = rm("/locked/__delete__");
    // Given back before the checks, so that the temporary tree can be removed whatever they find.
    chmod((root_ + "/locked/inner").c_str(), 0755);
    // The error names the entry that could not be removed, two levels below the directory that was
    // asked for.
    EXPECT_EQ(o.error, "unlinkat " + root_ + "/locked/inner/f.txt: permission denied");
    EXPECT_EQ(o.failStatus, 403);
    EXPECT_TRUE(stdfs::exists(root_ + "/locked/inner/f.txt"));
    return;
  }
  // Permissions do not bind root; a read-only file system does.
  const std::string ro = root_ + "/ro";
  stdfs::create_directories(ro);
  if (mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mount failed";
  mounted_ = ro;
  // The contents have to be made while the file system is still writable; the remount below then
  // blocks their removal.
  stdfs::create_directories(ro + "/inner");
  std::ofstream(ro + "/inner/f.txt") << "f";
  ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
  Outcome o = rm("/ro/inner/__delete__");
  // Here the error names the requested directory itself and not the file in it, unlike the case
  // with the locked directory.
  EXPECT_EQ(o.error, "unlinkat " + ro + "/inner: read-only file system");
  EXPECT_EQ(o.failStatus, 403);
  EXPECT_EQ(rm("/ro/inner/f.txt/__delete__").error,
            "unlinkat " + ro + "/inner/f.txt: read-only file system");
  EXPECT_TRUE(stdfs::exists(ro + "/inner/f.txt"));
}

TEST_F(TreeTest, DeepTreesAreRemovedWithoutRecursion) {
  std::string path = root_ + "/deep";
  stdfs::create_directories(path);
  // 300 nested directories add only 600 characters, so mkdir still accepts the full path. The file
  // beside each level means that a directory is not empty even once its subdirectory has gone.
  for (int i = 0; i < 300; ++i) {
    path += "/d";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    std::ofstream(path + "/f") << i;
  }
  EXPECT_EQ(rm("/deep/__delete__").error, "");
  EXPECT_FALSE(stdfs::exists(root_ + "/deep"));
}

// Deletes racing uploads and directory listings: answers may be errors, nothing crashes.
TEST_F(TreeTest, DeletesRacingUploadsAndListings) {
  // Lets the two threads stop early once the deletes are done; their own limit of 300 rounds ends
  // them in any case.
  std::atomic<bool> stop{false};
  http::Handler page = server::withDel(root_, false, http::fileServer(root_));
  std::thread lister([&] {
    for (int i = 0; i < 300 && !stop; ++i) {
      support::record(page, support::request("GET", "/race/"));
    }
  });
  std::thread uploader([&] {
    for (int i = 0; i < 300 && !stop; ++i) {
      std::error_code ec;  // the directory may vanish under our feet
      // Made again in each round because the deletes keep removing it. A failure is ignored, and
      // the upload then simply gets an error.
      stdfs::create_directories(root_ + "/race", ec);
      // i % 7 gives the names f0.txt to f6.txt, so uploads also meet files that earlier rounds
      // stored.
      up("/race/__upload__", filePart("f" + std::to_string(i % 7), "x") + kEnd);
    }
  });
  for (int i = 0; i < 300; ++i) rm("/race/__delete__");
  stop = true;
  // Both threads use locals of this test by reference, so they must have ended before it returns.
  // TearDown() then still checks that the race left no temporary files.
  lister.join();
  uploader.join();
}

// The announced length is separate from the body, so a request can promise more than it sends.
// "Connection: close" has the server end the connection after its reply, which lets a client read
// to the end.
std::string uploadRequest(const std::string& body, size_t announced) {
  return "POST /upload/__upload__ HTTP/1.1\r\nHost: test\r\nConnection: close\r\n"
         "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
         std::to_string(announced) + "\r\n\r\n" + body;
}

TEST_F(TreeTest, ServerGoesOnAfterAClientLeavesMidUpload) {
  // The server runs the program's whole handler, not just the upload function, so this request
  // also passes the steps around it.
  support::RunningServer srv(server::handler({.root = root_}), 2);
  const uint16_t port = srv.port();
  ASSERT_NE(port, 0);

  const std::string partial = filePart("gone.txt", std::string(300000, 'g'));
  {
    support::Client c(port);
    // Sends 200,000 bytes of the form but announces 10 << 20, which is 10 MiB, so the server is
    // still waiting for more when the connection closes.
    ASSERT_TRUE(c.send(uploadRequest(partial.substr(0, 200000), 10 << 20)));
  }  // the client goes away with most of the body unsent

  const std::string whole = filePart("after.txt", "still serving") + kEnd;
  support::Client next(port);
  // A new connection with a complete form; the 303 shows that the server still stores uploads
  // after the broken one.
  ASSERT_TRUE(next.send(uploadRequest(whole, whole.size())));
  std::string reply = next.readAll();
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 303") << reply;
  EXPECT_EQ(readFile(root_ + "/upload/after.txt"), "still serving");
  // The exact list also shows that gone.txt was not stored, not even in part.
  EXPECT_EQ(namesIn(root_ + "/upload"),
            (std::vector<std::string>{"after.txt", "existing.txt", "subdir"}));
}

}  // namespace
