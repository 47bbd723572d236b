// bench_md: MB/s of RenderMarkdown over the concatenated real documents of
// the Markdown fixtures (names PACKAGE--PATH.md), with md4c's HTML renderer
// and the cmark-gfm program over the same corpus in the same run; then the
// pathological inputs at growing sizes, whose throughput must stay flat.
//
//   bench_md [--corpus DIR] [benchmark flags]
#include <benchmark/benchmark.h>
#include <md4c-html.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "md/render.h"

namespace {

std::string gCorpus;
std::string gCorpusFile;

std::string loadCorpus(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 3 && name.ends_with(".md") && name.find("--") != std::string::npos) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    all += ss.str();
    all += "\n\n";
  }
  return all;
}

void BM_folio(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = md::RenderMarkdown(gCorpus);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gCorpus.size()));
}

void collect(const MD_CHAR* text, MD_SIZE size, void* user) {
  static_cast<std::string*>(user)->append(text, size);
}

void BM_md4c(benchmark::State& state) {
  for (auto _ : state) {
    std::string out;
    out.reserve(gCorpus.size() * 5 / 4);
    md_html(gCorpus.data(), static_cast<MD_SIZE>(gCorpus.size()), collect, &out,
            MD_DIALECT_GITHUB | MD_FLAG_LATEXMATHSPANS, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gCorpus.size()));
}

// The program over a file holding the corpus 20 times, so that its start-up
// weighs little.
void BM_cmark_gfm(benchmark::State& state) {
  const int copies = 20;
  std::string cmd = "cmark-gfm -e table -e strikethrough -e autolink " + gCorpusFile + " > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cmark-gfm failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gCorpus.size() * copies));
}

std::string pathological(int kind, std::size_t n) {
  std::string s;
  switch (kind) {
    case 0: return std::string(n, '[');
    case 1: while (s.size() < n) s += "> "; return s + "x\n";
    case 2: while (s.size() < n) s += "* "; return s + "x\n";
    case 3: while (s.size() < n) s += "*a "; return s;
    case 4: while (s.size() < n) s += "[a]("; return s;
    case 5: while (s.size() < n) s += "<a "; return s;
    case 6: return "a" + std::string(n, ' ') + "b";
    case 7: for (std::size_t i = 3; s.size() < n; ++i) s += std::string(i, '`') + "\n"; return s;
    case 8: while (s.size() < n) s += "# A\n"; return s;
    default: while (s.size() < n) s += "`a` _b_ \"c\" http://d.e/f "; return s;
  }
}

const char* kPathological[] = {"brackets", "quotes", "list_markers", "open_stars", "open_links",
                               "open_tags", "spaces", "fences", "same_headings", "mixed"};

void BM_pathological(benchmark::State& state) {
  std::string input = pathological(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  state.SetLabel(kPathological[state.range(0)]);
  for (auto _ : state) {
    std::string out = md::RenderMarkdown(input);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

}  // namespace

BENCHMARK(BM_folio)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_md4c)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cmark_gfm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_pathological)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {1 << 18, 1 << 20, 1 << 22}})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  std::string dir = FOLIO_FIXTURES_DIR;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  gCorpus = loadCorpus(dir);
  if (gCorpus.empty()) {
    std::cerr << "bench_md: no real documents (NAME--PATH.md) in " << dir << "\n";
    return 1;
  }
  gCorpusFile = (std::filesystem::temp_directory_path() / "bench_md_corpus.md").string();
  {
    std::ofstream out(gCorpusFile, std::ios::binary);
    for (int i = 0; i < 20; ++i) out << gCorpus;
  }
  std::cout << "corpus: " << gCorpus.size() << " bytes from " << dir << "\n";
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(gCorpusFile);
  return 0;
}
