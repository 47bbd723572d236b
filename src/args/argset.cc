/*
 * Fills an ordered set of settings once, letting defaults, configuration files, the environment
 * and the command line overwrite one another in that order. The first three stages convert through
 * Arg::Set; the flag stage seeds each flag with the value reached so far, parses the words, then
 * copies the results back. The first error ends the run and leaves what earlier steps stored.
 * Lookups find nothing until Parse has run, whether or not it succeeded.
 */
#include "args/argset.h"

#include <cstdlib>
#include <iostream>

#include "args/flags.h"
#include "args/sources.h"
#include "sys/read_file.h"

namespace args {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  // The length test comes first because a shorter string would wrap the subtraction and make
  // substr throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string envName(std::string env) {
  for (char& c : env)
    if (c == '-') c = '_';
  return env;
}

// The flag's initial value for an argument of a known Type whose Value holds its canonical
// kind.
FlagStorage flagDefault(const Arg& a) {
  // The pointers are dereferenced unchecked, so holdsCanonical must be true first. FlagStorage has
  // no time or float32 alternative: a time travels as text, a float as a double.
  switch (a.ArgType) {
    case Type::String:
      return *a.Value.get<std::string>();
    case Type::Bool:
      return *a.Value.get<bool>();
    case Type::Duration:
      return *a.Value.get<Duration>();
    case Type::Time:
      return dateText(*a.Value.get<Time>());
    case Type::Float:
      return static_cast<double>(*a.Value.get<float>());
    case Type::Int:
      break;
  }
  return *a.Value.get<std::int64_t>();
}

bool knownType(Type t) {
  return static_cast<std::intptr_t>(t) >= 0 && static_cast<std::intptr_t>(t) <= 5;
}

bool holdsCanonical(const Arg& a) {
  switch (a.ArgType) {
    case Type::Int:
      return a.Value.holds<std::int64_t>();
    case Type::String:
      return a.Value.holds<std::string>();
    case Type::Bool:
      return a.Value.holds<bool>();
    case Type::Duration:
      return a.Value.holds<Duration>();
    case Type::Time:
      return a.Value.holds<Time>();
    case Type::Float:
      return a.Value.holds<float>();
  }
  return false;
}

// Moves the flag's final value into the argument; Time and Float go through Set.
folio::Status takeFlagValue(Arg& a, const FlagStorage& v) {
  switch (a.ArgType) {
    case Type::Int:
      a.Value = std::get<std::int64_t>(v);
      return {};
    case Type::String:
      a.Value = std::get<std::string>(v);
      return {};
    case Type::Bool:
      a.Value = std::get<bool>(v);
      return {};
    case Type::Duration:
      a.Value = std::get<Duration>(v);
      return {};
    case Type::Time:
      a.Value = std::get<std::string>(v);
      // The raw text is already in Value here, so a failed conversion leaves that text there, not
      // the earlier time.
      return a.Set(a.Value);
    case Type::Float:
      a.Value = std::get<double>(v);
      return a.Set(a.Value);
  }
  return folio::fail("unknown type, cannot set from flag");
}

}  // namespace

ArgSet::ArgSet(std::vector<std::string> configFiles, std::vector<std::string> commandLine)
    : configFiles_(std::move(configFiles)),
      commandLine_(std::move(commandLine)),
      out_(&std::cerr) {}

void ArgSet::Append(Type argType, std::string key, std::string help, Any def) {
  args_.push_back(NewArg(argType, std::move(key), std::move(help), std::move(def)));
}

folio::Status ArgSet::Parse() {
  // A repeated call reports success without doing any work, even when the first one failed.
  if (parsed_) return {};
  // Whatever happens below, the set counts as parsed from here on.
  struct MarkParsed {
    bool& flag;
    ~MarkParsed() { flag = true; }
  } mark{parsed_};
  if (auto err = setValueFromDefaults()) return err;
  if (auto err = setValueFromFiles()) return err;
  if (auto err = setValueFromEnv()) return err;
  return setValueFromFlags();
}

std::shared_ptr<Arg> ArgSet::Get(std::string_view key) const {
  if (!parsed_) return nullptr;
  // Names match exactly in either case form: for the key "Port", "PORT" and "port" are found but
  // "Port" is not. The first argument added wins.
  for (const auto& a : args_)
    if (a->Env == key || a->Flag == key) return a;
  return nullptr;
}

std::string ArgSet::GetString(std::string_view key) const {
  auto a = Get(key);
  return a ? a->GetString() : std::string();
}

bool ArgSet::GetBool(std::string_view key) const {
  auto a = Get(key);
  return a ? a->GetBool() : false;
}

std::string ArgSet::String() const {
  std::string out;
  for (const auto& a : args_) out += "-" + a->Flag + "=" + a->Value.text() + "\n";
  return out;
}

folio::Status ArgSet::setValueFromDefaults() {
  for (const auto& a : args_)
    if (auto err = a->Set(a->Default)) return err;
  return {};
}

folio::Status ArgSet::setValueFromFiles() {
  for (const auto& path : configFiles_)
    if (auto err = setValueFromFile(path)) return err;
  return {};
}

folio::Status ArgSet::setValueFromFile(const std::string& path) {
  auto contents = sys::readWholeFile(path, kMaxConfigBytes);
  if (!contents) return contents.status();
  // Starting from an error lets a path with neither suffix fall through to the return below; the
  // file is read before that, so a read failure is reported first.
  folio::Result<Entries> entries = folio::Error{"unknown config file suffix: " + path};
  if (endsWith(path, ".json"))
    entries = readJson(*contents, path);
  else if (endsWith(path, ".yaml"))
    entries = readYaml(*contents, path);
  if (!entries) return entries.status();
  for (const auto& a : args_)
    for (const auto& [key, value] : *entries)
      if (key == a->Flag) {
        if (auto err = a->Set(value)) return err;
        // Stopping at the first match makes an earlier duplicate win; entries that match no
        // argument are ignored.
        break;
      }
  return {};
}

folio::Status ArgSet::setValueFromEnv() {
  // A variable set to empty text counts as present and goes to Set as "".
  for (const auto& a : args_)
    if (const char* v = std::getenv(envName(a->Env).c_str()))
      if (auto err = a->Set(std::string(v))) return err;
  return {};
}

folio::Status ArgSet::setValueFromFlags() {
  FlagSet flags(commandLine_.empty() ? std::string() : commandLine_[0], *out_);
  std::vector<std::shared_ptr<FlagStorage>> storage;
  for (const auto& a : args_) {
    if (!knownType(a->ArgType)) return folio::fail("unknown type, cannot set from flag");
    // Only a set whose defaults step was skipped can get here with a raw value.
    if (!holdsCanonical(*a))
      if (auto err = a->Set(a->Value)) return err;
    // The current value seeds the flag, so a flag left off the command line hands back what the
    // earlier sources set.
    auto slot = flags.define(a->Flag, a->Help, flagDefault(*a));
    if (!slot) return slot.status();
    // Default now shares the slot, which keeps it alive after this method returns and makes it
    // show the parsed value.
    a->Default = FlagRef{*slot};
    // Slots are added in argument order, one each, so the last loop can pair both vectors by
    // index.
    storage.push_back(*slot);
  }
  std::vector<std::string> words;
  if (commandLine_.size() > 1) words.assign(commandLine_.begin() + 1, commandLine_.end());
  if (auto err = flags.parse(words)) return err;
  // Copying waits until all words have parsed, so a parse error leaves each Value as it was
  // before.
  for (std::size_t i = 0; i < args_.size(); ++i)
    if (auto err = takeFlagValue(*args_[i], *storage[i])) return err;
  return {};
}

std::shared_ptr<ArgSet> NewArgSet(std::vector<std::string> configFiles,
                                  std::vector<std::string> commandLine) {
  return std::make_shared<ArgSet>(std::move(configFiles), std::move(commandLine));
}

}  // namespace args
