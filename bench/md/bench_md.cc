// bench_md: the Markdown engine next to md4c (linked here) and cmark-gfm
// (its program), in the same run. For the real documents of the Markdown
// fixtures (names PACKAGE--PATH.md), each feature group of the fixtures, and
// generated shapes (pathological inputs, heading floods, deep lists and
// quotes, a huge table, a long line, a reference flood) it reports MB/s of
// both engines, timed in turns within each iteration so that a change in
// the machine's load falls on both, their ratio, and the peak memory of one
// conversion in bytes per input byte, measured in a fresh process. Then the
// engines as whole processes (folio-md against a program that does what
// md4c's md2html does), one document per process, best of five rounds.
// The memory column fails nothing; it is printed with the check against
// output + 2 x input + 1 MiB.
//
//   bench_md [--corpus DIR] [--quick] [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <md4c-html.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "md/render.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Input {
  std::string name;
  std::string kind;  // corpus, feature, shape
  std::string text;
};

std::string gDir = FOLIO_FIXTURES_DIR;
std::string gSelf;
std::vector<Input> gInputs;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::filesystem::path> fixtures(bool real) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(gDir, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 3 && name.ends_with(".md") && name != "README.md" &&
        (name.find("--") != std::string::npos) == real) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Feature cases by the start of their names; the renderer's options
// (smart punctuation, fractions and dashes, the contents list) have groups
// of their own.
std::string groupOf(const std::string& name) {
  static const std::vector<std::pair<std::string, std::string>> kGroups = {
      {"table", "tables"},       {"smart", "smart punctuation"}, {"toc", "contents list"},
      {"nav", "contents list"},  {"id", "heading ids"},          {"heading", "heading ids"},
      {"setext", "heading ids"}, {"title", "heading ids"},       {"fence", "code"},
      {"code", "code"},          {"tabs", "code"},               {"include", "includes"},
      {"math", "math"},          {"autolink", "links"},          {"links", "links"},
      {"images", "links"},       {"emphasis", "emphasis"},       {"intra", "emphasis"},
      {"strikethrough", "emphasis"}, {"list", "lists"},          {"deflist", "lists"},
      {"nesting", "nesting"},    {"blockquote", "nesting"}};
  for (const auto& [prefix, group] : kGroups) {
    if (name.starts_with(prefix)) return group;
  }
  return "other";
}

std::string repeatTo(std::string s, std::size_t n) {
  if (s.empty()) return s;
  std::string out;
  while (out.size() < n) out += s;
  return out;
}

// Inputs that once took quadratic time or memory out of proportion.
std::vector<std::pair<std::string, std::function<std::string(std::size_t)>>> shapes() {
  auto rep = [](std::string unit) {
    return [unit](std::size_t n) {
      std::string s;
      s.reserve(n + unit.size());
      while (s.size() < n) s += unit;
      return s;
    };
  };
  return {
      {"brackets", [](std::size_t n) { return std::string(n, '['); }},
      {"quote markers", [](std::size_t n) { std::string s; while (s.size() < n) s += "> "; return s + "x\n"; }},
      {"list markers", [](std::size_t n) { std::string s; while (s.size() < n) s += "* "; return s + "x\n"; }},
      {"open stars", rep("*a ")},
      {"open links", rep("[a](")},
      {"open tags", rep("<a ")},
      {"spaces", [](std::size_t n) { return "a" + std::string(n, ' ') + "b"; }},
      {"fences", [](std::size_t n) { std::string s; for (std::size_t i = 3; s.size() < n; ++i) s += std::string(i % 2000 + 3, '`') + "\n"; return s; }},
      {"mixed", rep("`a` _b_ \"c\" http://d.e/f ")},
      {"angle http", rep("<http://")},
      {"angle mailto", rep("<mailto:")},
      {"angle ftp", rep("<ftp://a")},
      {"address before angle", rep("http://a\xc3\xa9<")},
      {"nested brackets", [](std::size_t n) { return std::string(n / 2, '[') + "a" + std::string(n / 2, ']'); }},
      {"nested images", [](std::size_t n) { std::string s; while (s.size() < n / 2) s += "![["; return s + "a" + std::string(n / 2, ']'); }},
      {"nested links", [](std::size_t n) { std::string s(n / 5, '['); s += "a"; while (s.size() < n) s += "](b)"; return s; }},
      {"emphasis runs", rep("**a*")},
      {"underscore runs", rep("_a_b")},
      {"backtick runs", [](std::size_t n) { std::string s; for (std::size_t i = 1; s.size() < n; ++i) s += std::string(i % 400 + 1, '`') + " "; return s; }},
      {"comments", rep("<!-- ")},
      {"dollars", [](std::size_t n) { return std::string(n, '$'); }},
      {"html blocks", rep("<div>\nx\n")},
      {"include lines", rep("{{x\n\n")},
      {"heading flood", rep("# a\n")},
      {"distinct headings", [](std::size_t n) { std::string s; for (int i = 0; s.size() < n; ++i) s += "## Section " + std::to_string(i) + "\n"; return s; }},
      {"deep lists", [](std::size_t n) { std::string s; while (s.size() < n) for (int i = 0; i < 15; ++i) s += std::string(4 * i, ' ') + "* item\n"; return s; }},
      {"deep quotes", rep("> > > > > > > > > > > > > > > x\n")},
      {"huge table", [](std::size_t n) { std::string s = "| a | b | c |\n|---|:-:|--:|\n"; while (s.size() < n) s += "| x | *y* | 1/2 |\n"; return s; }},
      {"long line", [](std::size_t n) { std::string s; while (s.size() < n) s += "word *em* `code` [link](http://e.x/) \"quote\" "; return s + "\n"; }},
      {"reference flood", [](std::size_t n) {
         std::string defs, uses;
         for (int i = 0; defs.size() + uses.size() < n; ++i) {
           defs += "[r" + std::to_string(i) + "]: http://example.org/" + std::to_string(i) + "\n";
           uses += "[r" + std::to_string(i) + "] ";
         }
         return uses + "\n\n" + defs;
       }},
  };
}

void loadInputs(bool quick) {
  std::string corpus;
  for (const auto& f : fixtures(true)) corpus += readFile(f) + "\n\n";
  gInputs.push_back({"real documents", "corpus", corpus});
  std::map<std::string, std::string> groups;
  for (const auto& f : fixtures(false)) groups[groupOf(f.filename().string())] += readFile(f) + "\n\n";
  for (const auto& [name, text] : groups) gInputs.push_back({name, "feature", repeatTo(text, 64 << 10)});
  std::size_t size = quick ? (256 << 10) : (4 << 20);
  for (const auto& [name, make] : shapes()) {
    std::size_t n = name == "heading flood" && !quick ? (16 << 20) : size;
    gInputs.push_back({name, "shape", make(n)});
  }
}

void collect(const MD_CHAR* text, MD_SIZE size, void* user) {
  static_cast<std::string*>(user)->append(text, size);
}

std::string md4c(const std::string& in) {
  std::string out;
  out.reserve(in.size() * 5 / 4);
  md_html(in.data(), static_cast<MD_SIZE>(in.size()), collect, &out, MD_DIALECT_GITHUB | MD_FLAG_LATEXMATHSPANS, 0);
  return out;
}

std::string folio(const std::string& in) { return md::RenderMarkdown(in); }

long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// In a fresh process: the rise of resident memory over one conversion.
int measureHere(const std::string& engine, const std::string& name) {
  for (const Input& in : gInputs) {
    if (in.name != name) continue;
    malloc_trim(0);
    long before = statusKb("VmRSS:");
    {
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
    }
    std::string out = engine == "folio" ? folio(in.text) : md4c(in.text);
    long peak = statusKb("VmHWM:");
    std::printf("%ld %zu\n", (peak - before) * 1024, out.size());
    return 0;
  }
  return 1;
}

struct Memory {
  long peak = -1;
  std::size_t output = 0;
};

std::string runCapture(std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  std::string out;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    close(fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    int status;
    waitpid(pid, &status, 0);
  } else {
    close(fds[1]);
  }
  close(fds[0]);
  posix_spawn_file_actions_destroy(&fa);
  return out;
}

Memory measure(const std::string& engine, const std::string& name) {
  Memory m;
  std::istringstream in(runCapture({gSelf, "--corpus", gDir, "--memory-of", engine, name}));
  in >> m.peak >> m.output;
  return m;
}

struct Row {
  std::string name, kind;
  std::size_t bytes = 0;
  double folioMBps = 0, md4cMBps = 0;
  Memory folioMem, md4cMem;
};
std::vector<Row> gRows;  // by input, the last run of each

Memory measured(std::map<std::string, Memory>& cache, const std::string& engine, const std::string& name) {
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, measure(engine, name)).first;
  return it->second;
}

// Both engines in turns, each iteration one conversion of each.
void BM_compare(benchmark::State& state) {
  const Input& in = gInputs[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(in.kind + ": " + in.name);
  double tf = 0, tm = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string a = folio(in.text);
    benchmark::DoNotOptimize(a.data());
    auto t1 = Clock::now();
    std::string b = md4c(in.text);
    benchmark::DoNotOptimize(b.data());
    auto t2 = Clock::now();
    tf += std::chrono::duration<double>(t1 - t0).count();
    tm += std::chrono::duration<double>(t2 - t1).count();
  }
  double mb = static_cast<double>(in.text.size()) * static_cast<double>(state.iterations()) / 1e6;
  static std::map<std::string, Memory> folioMem, md4cMem;
  Row row{in.name, in.kind, in.text.size(), mb / tf, mb / tm, measured(folioMem, "folio", in.name),
          measured(md4cMem, "md4c", in.name)};
  state.counters["folio_MBps"] = row.folioMBps;
  state.counters["md4c_MBps"] = row.md4cMBps;
  state.counters["ratio"] = row.folioMBps / row.md4cMBps;
  state.counters["folio_B_per_B"] = static_cast<double>(row.folioMem.peak) / static_cast<double>(in.text.size());
  auto same = std::find_if(gRows.begin(), gRows.end(), [&](const Row& r) { return r.name == row.name; });
  if (same != gRows.end()) *same = row; else gRows.push_back(row);
}

// The cmark-gfm program over a file holding the real documents 20 times,
// so that its start-up weighs little; its peak memory from the system.
void BM_cmark_gfm(benchmark::State& state) {
  const Input& in = gInputs[0];
  std::string file = (std::filesystem::temp_directory_path() / "bench_md_corpus.md").string();
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 20; ++i) out << in.text;
  }
  std::string cmd = "cmark-gfm -e table -e strikethrough -e autolink " + file + " > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cmark-gfm failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.text.size() * 20));
  struct rusage ru {};
  getrusage(RUSAGE_CHILDREN, &ru);
  state.counters["peak_B_per_B"] = static_cast<double>(ru.ru_maxrss) * 1024 / static_cast<double>(in.text.size() * 20);
  std::filesystem::remove(file);
}

// Seconds for one program to convert one document from a file.
double runProgram(const std::string& program, const std::string& file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string p = program;
  char* argv[] = {p.data(), nullptr};
  auto t0 = Clock::now();
  pid_t pid;
  double s = -1;
  if (posix_spawn(&pid, p.c_str(), &fa, nullptr, argv, environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
    s = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

// Every real document through folio-md and through the md4c program, one
// process per document, the two in turns; the best of the rounds.
void BM_process(benchmark::State& state) {
  std::vector<std::filesystem::path> docs = fixtures(true);
  std::size_t bytes = 0;
  for (const auto& d : docs) bytes += std::filesystem::file_size(d);
  double bestF = 1e9, bestM = 1e9;
  for (auto _ : state) {
    double f = 0, m = 0;
    for (const auto& d : docs) {
      f += runProgram(FOLIO_MD_PROGRAM, d.string());
      m += runProgram(MD4C_PROGRAM, d.string());
    }
    bestF = std::min(bestF, f);
    bestM = std::min(bestM, m);
  }
  state.counters["folio_md_ms"] = bestF * 1e3;
  state.counters["md4c_ms"] = bestM * 1e3;
  state.counters["ratio"] = bestM / bestF;
  state.SetLabel(std::to_string(docs.size()) + " documents, " + std::to_string(bytes) + " bytes");
}

void printTable() {
  std::printf("\n%-22s %-8s %10s %10s %10s %7s %9s %9s %9s  %s\n", "input", "kind", "bytes", "folio MB/s",
              "md4c MB/s", "ratio", "folio B/B", "md4c B/B", "bound B/B", "folio within bound");
  for (const Row& r : gRows) {
    double in = static_cast<double>(r.bytes);
    double bound = static_cast<double>(r.folioMem.output) + 2 * in + (1 << 20);
    std::printf("%-22s %-8s %10zu %10.1f %10.1f %7.2f %9.2f %9.2f %9.2f  %s\n", r.name.c_str(), r.kind.c_str(),
                r.bytes, r.folioMBps, r.md4cMBps, r.folioMBps / r.md4cMBps, static_cast<double>(r.folioMem.peak) / in,
                static_cast<double>(r.md4cMem.peak) / in, bound / in,
                r.folioMem.peak < 0 ? "?" : static_cast<double>(r.folioMem.peak) <= bound ? "yes" : "NO");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  bool quick = false;
  std::string memEngine, memInput;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      gDir = argv[++i];
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--memory-of") == 0 && i + 2 < argc) {
      memEngine = argv[++i];
      memInput = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  gSelf = std::filesystem::canonical("/proc/self/exe").string();
  if (!memEngine.empty()) {
    // the child measures one shape; the sizes match the parent's
    loadInputs(std::getenv("BENCH_MD_QUICK") != nullptr);
    return measureHere(memEngine, memInput);
  }
  if (quick) setenv("BENCH_MD_QUICK", "1", 1);
  loadInputs(quick);
  if (gInputs[0].text.empty()) {
    std::cerr << "bench_md: no real documents (NAME--PATH.md) in " << gDir << "\n";
    return 1;
  }
  std::cout << "corpus: " << gInputs[0].text.size() << " bytes from " << gDir << "\n";
  for (std::size_t i = 0; i < gInputs.size(); ++i) {
    // A large input (the heading flood) would get one iteration in half a
    // second, and one iteration on a shared machine says little.
    double minTime = quick ? 0.05 : gInputs[i].text.size() >= (8 << 20) ? 3.0 : 0.5;
    benchmark::RegisterBenchmark(("compare/" + gInputs[i].name).c_str(), BM_compare)
        ->Arg(static_cast<int64_t>(i))
        ->Unit(benchmark::kMillisecond)
        ->MinTime(minTime);
  }
  benchmark::RegisterBenchmark("cmark_gfm/real documents", BM_cmark_gfm)
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("process/real documents", BM_process)->Iterations(5)->Unit(benchmark::kMillisecond);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  return 0;
}
