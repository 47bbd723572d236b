// The parser's two look-up tables: reference definitions by label, and the
// heading ids already given. Both refer to texts by view and keep a few
// bytes per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "md/blocks.h"
#include "md/chars.h"
#include "md/mapped.h"

namespace md {

struct Reference {
  std::string_view link;
  std::string_view title;
  bool hasTitle = false;
};

// Labels compare without ASCII case; a later definition replaces an earlier.
class RefTable {
 public:
  void put(std::string_view label, const Reference& ref);
  // lowerId: the link's label, lower-cased.
  bool find(std::string_view lowerId, Reference& out) const;
  bool empty() const { return entries_.empty(); }
  std::size_t bytes() const;

 private:
  struct Entry {
    const char* label;
    std::uint32_t labelLen, hash;
    std::uint32_t linkOff, linkLen, titleOff;  // from label
    std::uint32_t titleLen;                    // top bit: the title was given
  };
  static constexpr std::uint32_t kHasTitle = std::uint32_t{1} << 31;
  std::int64_t slotOf(std::string_view lowerId, std::uint32_t hash) const;
  void grow();
  std::vector<Entry, MappedAllocator<Entry>> entries_;
  std::vector<std::uint32_t, MappedAllocator<std::uint32_t>> slots_;  // entry index + 1; 0: empty
};

// The ids given so far. An id is taken when it was given as itself, or when
// it reads base-k and base has already handed out suffixes up to k: a
// heading whose id is taken gets the first free base-k, so only the ids given
// as themselves and one counter per repeated base are kept.
class IdTable {
 public:
  // Gives base (k = 0) or base-k for the first k not taken; returns k.
  // source: the text the id was made from (an id that reads the same is
  // kept as a view of it, others are copied).
  std::uint64_t claim(std::string_view base, std::string_view source) {
    // The base claimed last again, given as itself, while no id reads like
    // base-k (a run of one heading): its next suffix is free.
    if (last_ < entries_.size() && suffixed_ == 0) {
      Entry& m = entries_[last_];
      if ((m.counter & kDirect) && sameText(std::string_view(m.text, m.idLen), base) && !base.empty()) {
        return ++m.counter & ~kDirect;
      }
    }
    return claimAny(base, source);
  }
  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const;

 private:
  struct Entry {
    const char* text;  // the id itself: its source, or a copy kept here
    std::uint32_t hash;
    std::uint32_t idLen;
    std::uint64_t counter;  // suffixes handed out, top bit: given as itself
  };
  static constexpr std::uint64_t kDirect = std::uint64_t{1} << 63;
  std::uint64_t claimAny(std::string_view base, std::string_view source);
  Entry* find(std::string_view id, std::uint32_t hash);
  Entry* insert(std::string_view id, std::uint32_t hash, std::string_view source);
  bool coveredBySuffixes(std::string_view id, std::uint64_t k, std::size_t dash);
  const char* keep(std::string_view id);
  void place(std::uint32_t hash, std::size_t index);
  void indexAll();
  static std::uint64_t filterBits(std::uint32_t hash);
  bool mayHold(std::uint32_t hash) const;
  void mark(std::uint32_t hash);
  using Slots = MappedArray<std::uint64_t>;
  MappedArray<Entry> entries_;
  Slots slots_;  // hash in the top half, entry index + 1 below; 0: empty
  std::size_t indexed_ = 0;  // entries placed in the slots so far
  // Once there are many ids: two bits per hash, eight bits or more per
  // entry, small enough to stay in the cache, it tells most new ids apart
  // without a probe of the slots, and entries wait to be placed until a
  // look-up needs them, when their probes are made together.
  MappedArray<std::uint64_t> filter_;
  // Ids given as themselves that read like base-k: while there are none, a
  // base's next suffix is always free.
  std::size_t suffixed_ = 0;
  std::string candidate_;
  std::size_t last_ = SIZE_MAX;  // the entry claimed last
  // The base that the last id reading base-k named, and its entry (index +
  // 1; 0: none yet): a run of ids like "section-12" names one base.
  std::string coverBase_;
  std::size_t coverEntry_ = 0;
  bool coverKnown_ = false;
  // Ids that differ from their heading's text, each kept once.
  Blocks kept_;
  char* keptNext_ = nullptr;
  std::size_t keptLeft_ = 0, keptBytes_ = 0;
};

std::uint32_t hashBytes(std::string_view s);

}  // namespace md
