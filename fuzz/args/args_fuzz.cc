// The first byte picks the surface; the rest is its input. Crashes, hangs and broken round
// trips are the faults looked for.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "args/args.h"
#include "args/flags.h"
#include "args/sources.h"

namespace {

// Each NUL byte ends a word, so the bytes a, NUL, b become the command line prog, a, b.
void fuzzFlags(const std::string& input) {
  std::vector<std::string> words{"prog"};
  std::string word;
  for (char c : input) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no NUL after it and is added even when empty, so empty input still gives
  // prog and one empty word.
  words.push_back(word);
  auto set = args::NewArgSet({}, words);
  set->Append(args::Type::Int, "n", "count", 0);
  set->Append(args::Type::String, "s", "a `name`", "x");
  set->Append(args::Type::Bool, "b", "switch", false);
  set->Append(args::Type::Duration, "d", "wait", "1s");
  set->Append(args::Type::Time, "t", "when", "2022-07-09");
  set->Append(args::Type::Float, "f", "ratio", 0.5);
  std::ostringstream out;
  set->SetOutput(out);
  (void)set->Parse();
}

void fuzzSet(const std::string& input) {
  for (auto t : {args::Type::Int, args::Type::String, args::Type::Bool, args::Type::Duration,
                 args::Type::Time, args::Type::Float}) {
    auto a = args::NewArg(t, input, input, input);
    (void)a->Set(a->Default);
    (void)a->String();
  }
}

// Text that parses must survive being printed and parsed again. The ns values are compared, not
// the texts, so durationString may spell a value differently from the input.
void fuzzDuration(const std::string& input) {
  auto d = args::parseDuration(input);
  if (!d) return;
  auto back = args::parseDuration(args::durationString(*d));
  if (!back || back->ns != d->ns) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A lone first byte leaves an empty input; the explicit length keeps NUL bytes, which fuzzFlags
  // splits on.
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder gives every byte a case: 8 % 6 = 2 runs fuzzFlags. Another modulus would send
  // saved inputs to other cases.
  switch (data[0] % 6) {
    case 0:
      (void)args::readJson(input, "f.json");
      break;
    case 1:
      (void)args::readYaml(input, "f.yaml");
      break;
    case 2:
      fuzzFlags(input);
      break;
    case 3:
      fuzzDuration(input);
      break;
    case 4:
      (void)args::parseTimeText(input);
      break;
    case 5:
      fuzzSet(input);
      break;
  }
  return 0;
}
