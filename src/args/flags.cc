/*
 * Parses command-line words into typed storage cells and prints the usage text. define creates a
 * cell and hands it out as a shared pointer; parse later writes into that same cell, so whoever
 * holds the pointer sees the new value. Flags must therefore be defined before parse runs. parse
 * calls parseOne until the flags end or a word fails, and flags set before a failure keep their
 * new values. The variant's index selects the kind throughout: 0 integer, 1 string, 2 boolean, 3
 * duration, 4 float.
 */
#include "args/flags.h"

#include <algorithm>
#include <optional>
#include <ostream>

#include "args/numbers.h"
#include "text/quote.h"

namespace args {
namespace {

// Reads text into a flag of the storage's kind; the reason text on failure.
std::optional<std::string> setFromText(FlagStorage& storage, const std::string& s) {
  auto reason = [](NumError e) {
    return std::string(e == NumError::Range ? "value out of range" : "parse error");
  };
  // Storage is assigned only after a successful read, so a bad word leaves the old value in place.
  // An assignment must also keep the alternative, because the index is the flag's declared kind.
  switch (storage.index()) {
    case 0: {
      // Base 0 lets the prefix choose the base: "0x10" gives 16 and "010" gives 8.
      IntResult r = parseInt(s, 0);
      if (r.err != NumError::None) return reason(r.err);
      storage = r.value;
      return std::nullopt;
    }
    case 1:
      storage = s;
      return std::nullopt;
    case 2: {
      bool b = false;
      if (!parseBoolWord(s, b)) return reason(NumError::Syntax);
      storage = b;
      return std::nullopt;
    }
    case 3: {
      auto d = parseDuration(s);
      if (!d) return reason(NumError::Syntax);
      storage = *d;
      return std::nullopt;
    }
    default: {
      FloatResult f = parseFloat(s, 64);
      if (f.err != NumError::None) return reason(f.err);
      storage = f.value;
      return std::nullopt;
    }
  }
}

// Whether a default's text is the text of its kind's zero value.
bool isZeroText(const FlagStorage& kind, const std::string& text) {
  // Indexed by kind, and each text must match what storageString makes of that kind's zero, or the
  // usage would show a pointless default.
  static constexpr const char* kZero[] = {"0", "", "false", "0s", "0"};
  return text == kZero[kind.index()];
}

// The type word of an entry, or a word in back quotes in the help text (whose quotes are
// then dropped from the help).
std::string typeWord(const FlagStorage& v, std::string& help) {
  // For "read `file` first" the word is "file" and the help becomes "read file first". A lone back
  // quote is left as it is.
  std::size_t open = help.find('`');
  if (open != std::string::npos) {
    std::size_t close = help.find('`', open + 1);
    if (close != std::string::npos) {
      std::string word = help.substr(open + 1, close - open - 1);
      help = help.substr(0, open) + word + help.substr(close + 1);
      return word;
    }
  }
  static constexpr const char* kWords[] = {"int", "string", "", "duration", "float"};
  return kWords[v.index()];
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text; usage replaces a newline with text that itself
  // holds one, which would otherwise be matched forever.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

std::string storageString(const FlagStorage& v) {
  switch (v.index()) {
    case 0:
      return std::to_string(std::get<0>(v));
    case 1:
      return std::get<1>(v);
    case 2:
      return std::get<2>(v) ? "true" : "false";
    case 3:
      return durationString(std::get<3>(v));
    default:
      return formatFloat(std::get<4>(v), 64);
  }
}

folio::Result<std::shared_ptr<FlagStorage>> FlagSet::define(std::string name, std::string usage,
                                                            FlagStorage initial) {
  // Such names could never be given on a command line.
  if (!name.empty() && name[0] == '-')
    return folio::Error{"flag " + text::quote(name) + " begins with -"};
  if (name.find('=') != std::string::npos)
    return folio::Error{"flag " + text::quote(name) + " contains ="};
  if (find(name)) return folio::Error{"flag redefined: " + name};
  // Braced initializers run left to right, so the default's text is taken before initial is moved
  // away. The text stays fixed while parsing changes the value.
  Flag f{std::move(name), std::move(usage), storageString(initial),
         std::make_shared<FlagStorage>(std::move(initial))};
  flags_.push_back(f);
  return f.value;
}

// The result points into flags_, so a later define may invalidate it by growing the vector. Null
// means no such flag.
const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

std::string FlagSet::usage() const {
  std::string out = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  std::vector<const Flag*> sorted;
  // Sorting pointers leaves flags_ in the order of declaration.
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string entry = "  -" + f->name;
    std::string help = f->usage;
    std::string word = typeWord(*f->value, help);
    if (!word.empty()) entry += " " + word;
    // A one-letter boolean flag keeps its help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += replaceAll(help, "\n", "\n    \t");
    if (!isZeroText(*f->value, f->defValue)) {
      if (f->value->index() == 1)
        entry += " (default " + text::quote(f->defValue) + ")";
      else
        entry += " (default " + f->defValue + ")";
    }
    out += entry + "\n";
  }
  return out;
}

// Prints the message and the full usage, then returns the same message as the error, so a caller
// that prints it again shows it twice.
folio::Status FlagSet::fail(const std::string& message) const {
  *out_ << message << "\n" << usage();
  out_->flush();
  return folio::fail(message);
}

// Words from the first non-flag on are neither read nor reported.
folio::Status FlagSet::parse(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (true) {
    auto more = parseOne(words, i);
    if (!more) return more.status();
    if (!*more) return {};
  }
}

folio::Result<bool> FlagSet::parseOne(const std::vector<std::string>& words, std::size_t& i) {
  if (i >= words.size()) return false;
  const std::string& s = words[i];
  // A lone "-" counts as an ordinary word and ends the flags, as does a word without a dash.
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags and is dropped
      ++i;
      return false;
    }
  }
  std::string name = s.substr(dashes);
  // Refuses "---x", "-=x" and "--=x".
  if (name.empty() || name[0] == '-' || name[0] == '=')
    return fail("bad flag syntax: " + s).value();
  ++i;
  bool hasValue = false;
  std::string value;
  // Splits at the first "=" only, so "-a=b=c" gives a the value "b=c", and "-a=" gives it an empty
  // value.
  if (std::size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  const Flag* flag = find(name);
  if (!flag) {
    // Reached only when find failed, so a declared "h" or "help" behaves like any other flag.
    if (name == "help" || name == "h") {
      *out_ << usage();
      out_->flush();
      return folio::Error{kHelpRequested};
    }
    return fail("flag provided but not defined: -" + name).value();
  }
  // "-v false" thus sets v to true and leaves "false" as the word that ends the flags; turning it
  // off takes "-v=false".
  if (flag->value->index() == 2) {  // a boolean flag never takes the next word
    if (hasValue) {
      if (auto err = setFromText(*flag->value, value))
        return fail("invalid boolean value " + text::quote(value) + " for -" + name + ": " + *err)
            .value();
    } else {
      *flag->value = true;
    }
    return true;
  }
  // The next word is taken whatever it looks like, so "-n -5" gives n the value -5.
  if (!hasValue && i < words.size()) {
    hasValue = true;
    value = words[i++];
  }
  if (!hasValue) return fail("flag needs an argument: -" + name).value();
  if (auto err = setFromText(*flag->value, value))
    return fail("invalid value " + text::quote(value) + " for flag -" + name + ": " + *err).value();
  return true;
}

}  // namespace args
