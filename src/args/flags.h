#pragma once
// The command-line flag parser, with the syntax, messages and usage text of Go's flag
// package. It reports instead of exiting: errors are printed, then returned.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "args/any.h"
#include "text/error.h"

namespace args {

// The error after -h or -help when no flag of that name is declared.
inline constexpr const char* kHelpRequested = "flag: help requested";

class FlagSet {
 public:
  FlagSet(std::string name, std::ostream& out) : name_(std::move(name)), out_(&out) {}

  // Declares a flag whose kind is the kind of initial; fails for a name already declared,
  // one that begins with "-" or one that holds "=".
  folio::Result<std::shared_ptr<FlagStorage>> define(std::string name, std::string usage,
                                                     FlagStorage initial);
  // Reads the words after the program's name up to the first one that ends the flags.
  folio::Status parse(const std::vector<std::string>& words);
  // "Usage of NAME:" and one entry per flag, sorted by name.
  std::string usage() const;

 private:
  struct Flag {
    std::string name, usage, defValue;
    std::shared_ptr<FlagStorage> value;
  };
  const Flag* find(const std::string& name) const;
  folio::Status fail(const std::string& message) const;
  // Reads one word (and its value); false when the flags have ended.
  folio::Result<bool> parseOne(const std::vector<std::string>& words, std::size_t& i);

  std::string name_;
  std::ostream* out_;
  std::vector<Flag> flags_;
};

// The text form of a flag's value: what the usage shows as its default.
std::string storageString(const FlagStorage& v);

}  // namespace args
