#pragma once
// The fixture of the file handler's tests: a temporary tree, every entry of it given one
// modification time, served by the file handler.
#include <gtest/gtest.h>

#include <ctime>

#include "http/file_server.h"
#include "http/response_writer.h"
#include "support/temp_tree.h"

namespace filetest {

// 2021-03-04 05:06:07 UTC, and its text in a Last-Modified field.
constexpr time_t kStamp = 1614834367;
constexpr const char* kStampText = "Thu, 04 Mar 2021 05:06:07 GMT";

// SetUp writes the entries into tree, then calls serveTree().
class ServedTree : public ::testing::Test {
 protected:
  // Stamps every entry with kStamp and serves the tree from its root.
  void serveTree() {
    tree.stamp(kStamp);
    serve = http::fileServer(tree.root());
  }

  support::TempTree tree;
  http::Handler serve;
};

}  // namespace filetest
