#pragma once
// What the tests of the form reader share: well-formed forms, and a private temporary
// directory for the parts that spill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/string_body.h"
#include "support/temp_tree.h"

namespace testing_multipart {

using support::StringBody;

struct PartSpec {
  std::string disposition;  // the whole Content-Disposition value
  std::string content;
  std::vector<std::string> extraHeaders = {};
};

inline std::string field(const std::string& name) {
  return "form-data; name=\"" + name + "\"";
}
inline std::string file(const std::string& name, const std::string& filename) {
  return "form-data; name=\"" + name + "\"; filename=\"" + filename + "\"";
}

// A well-formed body with CRLF line ends and the closing delimiter.
inline std::string buildBody(const std::string& boundary, const std::vector<PartSpec>& parts,
                             bool close = true) {
  std::string out;
  for (const PartSpec& p : parts) {
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: " + p.disposition + "\r\n";
    for (const auto& h : p.extraHeaders) out += h + "\r\n";
    out += "\r\n" + p.content + "\r\n";
  }
  if (close) out += "--" + boundary + "--\r\n";
  return out;
}

// Spilled parts go to a private temporary directory (TMPDIR while the test runs), so that a
// test can see that nothing is left in it.
class SpillTest : public ::testing::Test {
 protected:
  SpillTest() { env_.set("TMPDIR", dir_); }
  support::TempTree tree_{"multipart-spill"};
  const std::string dir_ = tree_.root();
  support::ScopedEnv env_;
};

}  // namespace testing_multipart
