#include "http/header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Values = std::vector<std::string>;

// A field goes from one value to several and back; every step reads back in order.
TEST(Header, ValuesFollowEveryChange) {
  http::Header h;
  EXPECT_TRUE(h.values("Vary").empty());
  h.add("vary", "a");
  EXPECT_EQ(h.values("Vary"), Values{"a"});
  h.add("VARY", "b");
  h.add("Vary", "c");
  EXPECT_EQ(h.values("vary"), (Values{"a", "b", "c"}));
  EXPECT_EQ(h.get("Vary"), "a");
  h.set("Vary", "d");
  EXPECT_EQ(h.values("Vary"), Values{"d"});
  h.add("Vary", "e");
  EXPECT_EQ(h.values("Vary"), (Values{"d", "e"}));
  ASSERT_EQ(h.fields().size(), 1u);
  EXPECT_EQ(h.fields()[0].name, "Vary");
  h.del("vary");
  EXPECT_FALSE(h.has("Vary"));
  EXPECT_EQ(h.get("Vary"), "");
}

// Many fields, copied and cleared for reuse, keep their names, order and values.
TEST(Header, ManyFieldsSurviveCopiesAndReuse) {
  http::Header h;
  for (int i = 0; i < 20; ++i) {
    h.add("x-field-" + std::to_string(i), std::string(40, static_cast<char>('a' + i % 26)));
    if (i % 3 == 0) h.add("X-Field-" + std::to_string(i), "second");
  }
  http::Header copy = h;
  h.clear();
  EXPECT_TRUE(h.empty());
  h.set("Host", "example.org");
  EXPECT_EQ(h.values("host"), Values{"example.org"});
  ASSERT_EQ(copy.fields().size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const auto& f = copy.fields()[static_cast<size_t>(i)];
    EXPECT_EQ(f.name, "X-Field-" + std::to_string(i));
    Values want{std::string(40, static_cast<char>('a' + i % 26))};
    if (i % 3 == 0) want.push_back("second");
    EXPECT_EQ(f.values, want);
  }
}

// The change count tells a value that was set apart from one touched since.
TEST(Header, RevisionChangesWithEveryWrite) {
  http::Header h;
  EXPECT_EQ(h.revision("Content-Type"), 0u);
  h.set("Content-Type", "text/plain");
  uint64_t first = h.revision("Content-Type");
  h.set("Content-Length", "3");
  EXPECT_EQ(h.revision("Content-Type"), first);
  h.add("Content-Type", "text/html");
  EXPECT_GT(h.revision("Content-Type"), first);
}

}  // namespace
