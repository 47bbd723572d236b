#pragma once
// How much memory heavy work may take at once, and from what size work leaves the I/O
// threads: every value with the reason for it.
#include <cstdint>

namespace work {

// ---- process-wide memory budgets ------------------------------------------------------------

// In-memory form data of all uploads at once (file parts kept in memory, fields, part
// headers). One upload at its own 100 MiB limit still stays in memory, with room for small
// ones beside it; beyond this, file parts go to temporary files at once (the page cache holds
// them as well, and a spilled part becomes its target without a copy), so four stalled
// 95 MiB uploads hold this much rather than 400 MB.
inline constexpr int64_t kFormMemory = int64_t{128} << 20;

// What each form keeps without asking the budget: the part headers and small fields of an
// ordinary upload, so that uploads never fail because other forms hold the budget.
inline constexpr int64_t kFormAllowance = int64_t{64} << 10;

// Markdown conversions at once: one of a 16 MB page of headings (about 300 MB: the largest
// output for its input known, 16x) or dozens of ordinary pages, well within the memory of
// the smallest machine the server is meant for. A conversion larger than this still runs,
// alone.
inline constexpr int64_t kMarkdownMemory = int64_t{512} << 20;

// The expected peak of one conversion: its output, twice its input and 1 MiB (the engine's
// bound), the output estimated from the input at the largest known ratio.
constexpr int64_t markdownPeak(int64_t inputBytes) {
  constexpr int64_t kOutputPerInputByte = 16;
  return (kOutputPerInputByte + 2) * inputBytes + (int64_t{1} << 20);
}

// ---- work small enough to stay on the I/O thread ---------------------------------------------
// Below these sizes the work is short (a few milliseconds at the most), and a worker's round
// trip (tens of microseconds of hand-over, and a wait behind other jobs) would cost ordinary
// requests more than it spares the others.

// Markdown files up to this size are converted inline: about a millisecond for ordinary text
// (a 100 KiB page takes 1 ms, and a worker's round trip would add 0.4 ms to it), about 8 ms
// for the slowest shape the engine knows (a flood of headings, whose output is 16 times its
// input, converts at about 16 MB of input a second).
inline constexpr int64_t kInlineMarkdownBytes = int64_t{128} << 10;

// Directories whose size as the file system reports it is within this are listed inline:
// about 1,800 entries on ext4 (1,000 take 36 KiB and about 0.3 ms), 3,000 on tmpfs.
inline constexpr int64_t kInlineDirectoryBytes = int64_t{64} << 10;

// Listings up to this size get their delete buttons inline (about 2,500 entries).
inline constexpr int64_t kInlineListingBytes = int64_t{128} << 10;

// Uploaded parts held in memory up to this size are stored inline; larger ones, and parts
// waiting in temporary files (which may need a copy across file systems), on a worker.
inline constexpr int64_t kInlineStoreBytes = int64_t{64} << 10;

}  // namespace work
