// The text store: rewritten texts live in a copy of the caller's input at
// the same offsets, and stay where they were written for the whole
// conversion, even when a later text starts before the copy.
#include "md/node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(TextStore, RewrittenTextsOutliveACopyTakenFromEarlier) {
  // One input below the size where copies are mapped, one above it.
  for (std::size_t size : {std::size_t{64}, md::kMapShadowFrom + 4096}) {
    const std::string input(size, 'x');
    md::WorkBytes count;
    md::TextStore store(count);
    store.setInput(input, false);

    char* late = store.room(input.data() + 40);
    ASSERT_NE(late, input.data() + 40) << size;
    std::memcpy(late, "late", 4);
    EXPECT_EQ(store.room(late), late) << "a text in the copy is its own room";

    char* early = store.room(input.data() + 8);
    std::memcpy(early, "early", 5);
    EXPECT_EQ(std::string(late, 4), "late") << size;
    EXPECT_EQ(std::string(early, 5), "early") << size;
    EXPECT_EQ(early[32], 'x') << "the new copy starts from the input";
    EXPECT_EQ(input, std::string(size, 'x')) << "the caller's input is never written";
  }
}

TEST(TextStore, AWritableInputIsRewrittenInPlace) {
  std::string input = "abcdef";
  md::WorkBytes count;
  md::TextStore store(count);
  store.setInput(input, true);
  EXPECT_EQ(store.room(input.data() + 2), input.data() + 2);
  EXPECT_EQ(count.total, 0u);
}

}  // namespace
