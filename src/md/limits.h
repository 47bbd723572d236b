// Every limit of the Markdown engine, each with the reason for its value:
// what one document may make of its page, how far the inline pass scans
// before it builds a text's tables, and how work memory is taken and given
// back.
#pragma once

#include <cstddef>

namespace md {

// ---- What one document may make ----

// Blocks nest at most this deep counted from the document, and inline
// constructs at most this deep counted from the text of their block: the
// passes recurse once per level, so the depth bounds the stack, and no
// real document comes near it. Deeper blocks are left out; deeper inline
// marks stay text.
inline constexpr int kMaxNesting = 16;

// Empty cells that short table rows may get in all, beyond one per input
// byte: a header may claim thousands of columns, and padding every short
// row to them would make the page grow with the square of the input. The
// constant lets a small document's tables be padded in full.
inline constexpr std::size_t kPadCellsOver = 64 << 10;

// Bytes that uses of references may copy into the page in all: per input
// byte, and beyond that, so that a long address used many times cannot
// blow the page up, while a small document may still use a long address
// often. Each use costs its address, its title and the tag around them.
inline constexpr std::size_t kRefCopyPerByte = 16;
inline constexpr std::size_t kRefCopyOver = 1 << 20;
inline constexpr std::size_t kRefUseCost = 16;

// Positions and lengths in the tables of the inline pass and of the
// reference table are kept in 32 bits, which halves those tables. A text
// longer than this gets no tables (its far brackets, parentheses and code
// spans stay text); a definition spread wider is not kept.
inline constexpr std::size_t kMaxTableOffset = 0x7fffffff;

// ---- How far the inline pass scans before it builds tables ----

// A code span's closer, a link text's "]" and a link's address are looked
// for this far by a plain scan: nearly all of them are that close, and the
// tables of the whole text cost a pass over it. Past the window the tables
// answer, so that no position is scanned from more than once and every
// text is read in linear time.
inline constexpr std::size_t kShortCodeSpan = 512;
inline constexpr std::size_t kShortLinkText = 512;
inline constexpr std::size_t kShortLinkAddress = 256;

// A heading whose id and text take at most this many bytes, and whose text
// is plain words, is written in one piece through the output's room (4096
// bytes, 64 of them kept for its tags and suffix).
inline constexpr std::size_t kPlainHeadingMax = 4096 - 64;

// ---- Work memory ----

// Allocations this large are mapped on their own and given back whole when
// they are let go: the allocator may keep a freed large block resident, and
// one conversion's tables would then weigh on the next one's pages. Below
// it the allocator's free lists serve better than a system call.
inline constexpr std::size_t kMapFrom = 64 << 10;

// A copy of the input that the block pass rewrites texts in is taken from
// the allocator below this size (it stays within the bound's constant, and
// its pages are at hand from the last conversion), mapped from it on.
inline constexpr std::size_t kMapShadowFrom = 1 << 20;

// The event log and the text store take blocks that double from a page up
// to this size: few blocks for a large document, and at most this much
// taken and not yet used.
inline constexpr std::size_t kFirstBlock = 4096;
inline constexpr std::size_t kMaxBlock = 4 << 20;

// Automatic ids that are kept for the later lookups are copied into blocks
// of at least this size.
inline constexpr std::size_t kIdBlock = 16 << 10;

// Below this many ids the id table's slots stay in the cache and each id is
// placed at once; from here on a filter comes first.
inline constexpr std::size_t kIdFilterFrom = 1024;

// The page's first room: a few times the input (most pages are about as
// long as their text), more for a large input, whose page is mapped anyway
// so that room it does not use is never touched, plus what the blocks'
// tags are estimated to take and a little.
inline constexpr std::size_t kPageRoomPerByte = 3;
inline constexpr std::size_t kLargeInput = 1 << 20;
inline constexpr std::size_t kLargePageRoomPerByte = 6;
inline constexpr std::size_t kPageRoomOver = 64 << 10;

// A page that outgrows its first room is moved once to room for its upper
// bound, cut back to this: references used many times may bound a page far
// above what it takes, and such a page grows step by step instead.
inline constexpr std::size_t kPageLimitPerByte = 32;
inline constexpr std::size_t kPageLimitOver = 16 << 20;

// A large page's room is faulted in this much at a time ahead of the
// writes: one call instead of a fault per page.
inline constexpr std::size_t kPrefaultStep = 1 << 20;

}  // namespace md
