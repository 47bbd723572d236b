#pragma once
// What the compression tests share: a gunzip that fails the test, and bodies that compress well
// (log lines) or not at all (noise).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/gunzip.h"

namespace gziptest {

// Inflates a whole gzip member; fails the test when the stream is not complete and valid.
inline std::string gunzip(const std::string& in) {
  auto out = support::inflateMember(in);
  EXPECT_TRUE(out) << "not one complete, valid gzip member";
  return out ? *out : std::string();
}

inline std::string noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Lines like a server's access log: repetitive, with numbers that vary.
inline std::string logText(size_t n, unsigned seed) {
  static const char* const kPaths[] = {"/index.html", "/docs/guide.md", "/img/logo.png", "/api/items?page="};
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(n + 200);
  while (s.size() < n) {
    s += "10.0." + std::to_string(gen() % 256) + "." + std::to_string(gen() % 256) +
         " - - [21/Dec/2026:13:" + std::to_string(10 + gen() % 50) + ":" + std::to_string(10 + gen() % 50) +
         " +0000] \"GET " + kPaths[gen() % 4] + std::to_string(gen() % 1000) + " HTTP/1.1\" 200 " +
         std::to_string(gen() % 100000) + "\n";
  }
  s.resize(n);
  return s;
}

}  // namespace gziptest
