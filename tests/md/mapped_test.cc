// The mapped array: items survive every growth (copied while small, moved
// by the system once mapped), and a sized one starts out zero.
#include "md/mapped.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

struct Item {
  std::uint64_t a;
  std::uint32_t b;
};

TEST(MappedArray, ItemsSurviveGrowthPastTheMappingThreshold) {
  md::MappedArray<Item> items;
  // Far past kMapFrom: small growth, the move into a mapping, then remaps.
  const std::size_t n = 8 * md::kMapFrom / sizeof(Item) + 3;
  for (std::size_t i = 0; i < n; ++i) items.push_back({i * 7, static_cast<std::uint32_t>(i)});
  ASSERT_EQ(items.size(), n);
  EXPECT_GE(items.capacity(), n);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i) wrong += items[i].a != i * 7 || items[i].b != i;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(items.back().b, n - 1);
}

TEST(MappedArray, SizedArraysStartZeroAndSwapWhole) {
  for (std::size_t n : {std::size_t{16}, 4 * md::kMapFrom / sizeof(std::uint64_t)}) {
    md::MappedArray<std::uint64_t> zeros(n);
    ASSERT_EQ(zeros.size(), n);
    std::size_t nonzero = 0;
    for (std::uint64_t v : zeros) nonzero += v != 0;
    EXPECT_EQ(nonzero, 0u) << n;
    zeros[n - 1] = 5;
    md::MappedArray<std::uint64_t> other;
    other.push_back(9);
    other.swap(zeros);
    EXPECT_EQ(other.size(), n);
    EXPECT_EQ(other[n - 1], 5u);
    ASSERT_EQ(zeros.size(), 1u);
    EXPECT_EQ(zeros[0], 9u);
    md::MappedArray<std::uint64_t> moved(std::move(other));
    EXPECT_EQ(moved[n - 1], 5u);
    EXPECT_TRUE(other.empty());
  }
}

}  // namespace
