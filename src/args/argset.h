#pragma once
// An ordered set of settings filled once from defaults, configuration files, the
// environment and the command line, each source overriding the ones before it.
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "args/any.h"
#include "args/arg.h"
#include "args/type.h"
#include "text/error.h"

namespace args {

class ArgSet {
 public:
  ArgSet(std::vector<std::string> configFiles, std::vector<std::string> commandLine);

  // Declares a setting; neither the default's kind nor a repeated key is checked here.
  void Append(Type argType, std::string key, std::string help, Any def);
  // Fills every setting, once; later calls succeed at once without reading anything.
  folio::Status Parse();
  // The first setting whose Env or Flag equals key exactly; none before Parse.
  std::shared_ptr<Arg> Get(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  // One line per setting: "-flag=value".
  std::string String() const;

  // Where the flag parser writes its messages and the usage (standard error by default).
  void SetOutput(std::ostream& out) { out_ = &out; }

  // The steps of Parse, in their order.
  folio::Status setValueFromDefaults();
  folio::Status setValueFromFiles();
  folio::Status setValueFromFile(const std::string& path);
  folio::Status setValueFromEnv();
  folio::Status setValueFromFlags();

  bool parsed() const { return parsed_; }
  const std::vector<std::shared_ptr<Arg>>& args() const { return args_; }

 private:
  bool parsed_ = false;
  std::vector<std::shared_ptr<Arg>> args_;
  std::vector<std::string> configFiles_;
  std::vector<std::string> commandLine_;  // the process's words, its name first
  std::ostream* out_;
};

std::shared_ptr<ArgSet> NewArgSet(std::vector<std::string> configFiles,
                                  std::vector<std::string> commandLine);

}  // namespace args
