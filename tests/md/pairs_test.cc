// The pair index against pairing by a stack, on texts of many blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "md/pairs.h"

namespace {

using md::PairIndex;

// For every opening mark its closing one (-1: none), as a stack pairs them.
std::vector<std::int64_t> pairedByStack(const std::string& s, PairIndex::Marks marks) {
  bool brackets = marks == PairIndex::Marks::Brackets;
  char open = brackets ? '[' : '(', close = brackets ? ']' : ')';
  std::vector<std::int64_t> match(s.size(), -1);
  std::vector<std::size_t> stack;
  bool escaped = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool was = escaped;
    escaped = s[i] == '\\' && (brackets || !was);
    if (was) continue;
    if (s[i] == open) {
      stack.push_back(i);
    } else if (s[i] == close && !stack.empty()) {
      match[stack.back()] = static_cast<std::int64_t>(i);
      stack.pop_back();
    }
  }
  return match;
}

TEST(PairIndex, AgreesWithAStackInAnyOrderOfQuestions) {
  std::mt19937 rng(14);
  // Blocks without a backslash are read sixteen bytes at a time, the others
  // a byte at a time: the last alphabets mix the two, with escapes that
  // reach across a block's end.
  const std::string alphabets[] = {"[]",     "[]a",     "[[[]a",   "[]]]a",      "[]\\a",
                                   "()\\a", "(((\\)a", "[]()\\\\", "((((a", "[a](",
                                   "[]()" + std::string(150, 'a') + "\\",
                                   "[]()" + std::string(400, 'a') + "\\\\"};
  for (const std::string& alphabet : alphabets) {
    for (std::size_t size : {0, 1, 2, 127, 128, 129, 1000, 20000}) {
      std::string s;
      for (std::size_t i = 0; i < size; ++i) s += alphabet[rng() % alphabet.size()];
      // Long runs that climb and fall over many blocks.
      if (size == 20000) s = std::string(5000, alphabet[0]) + s + std::string(7000, alphabet[1]);
      for (PairIndex::Marks marks : {PairIndex::Marks::Brackets, PairIndex::Marks::Parens}) {
        SCOPED_TRACE(alphabet + " " + std::to_string(s.size()));
        std::vector<std::int64_t> want = pairedByStack(s, marks);
        char open = marks == PairIndex::Marks::Brackets ? '[' : '(';
        PairIndex index;
        index.build(s, marks);
        std::vector<std::size_t> opens;
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (s[i] == open) opens.push_back(i);
        }
        for (std::size_t p : opens) ASSERT_EQ(index.closing(p), want[p]) << p;
        std::shuffle(opens.begin(), opens.end(), rng);
        for (std::size_t p : opens) ASSERT_EQ(index.closing(p), want[p]) << p;
      }
    }
  }
}

}  // namespace
