#include "md/tables.h"

#include <algorithm>
#include <cstring>

#include "md/chars.h"
#include "md/ids.h"
#include "md/limits.h"

namespace md {

std::uint32_t hashBytes(std::string_view s) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  for (; i < s.size(); ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ull;
  h ^= h >> 29;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

namespace {

std::uint32_t hashLower(std::string_view s, std::string& buf) {
  buf.assign(s);
  for (char& c : buf) c = toLower(c);
  return hashBytes(buf);
}

// Twice the slots, each entry placed again by its hash (entry index + 1 in
// a slot, 0 for an empty one).
template <typename Slots, typename Entries>
void growSlots(Slots& slots, const Entries& entries) {
  Slots grown(slots.empty() ? 16 : slots.size() * 2, 0);
  std::size_t mask = grown.size() - 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t s = entries[i].hash & mask;
    while (grown[s] != 0) s = (s + 1) & mask;
    grown[s] = static_cast<std::uint32_t>(i + 1);
  }
  slots.swap(grown);
}

bool equalLower(std::string_view label, std::string_view lower) {
  if (label.size() != lower.size()) return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (toLower(label[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::int64_t RefTable::slotOf(std::string_view lowerId, std::uint32_t hash) const {
  std::size_t mask = slots_.size() - 1;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    std::uint32_t v = slots_[s];
    if (v == 0) return -static_cast<std::int64_t>(s) - 1;
    const Entry& e = entries_[v - 1];
    if (e.hash == hash && equalLower(std::string_view(e.label, e.labelLen), lowerId)) {
      return static_cast<std::int64_t>(s);
    }
  }
}

void RefTable::grow() { growSlots(slots_, entries_); }

void RefTable::put(std::string_view label, const Reference& ref) {
  auto off = [&](std::string_view part) -> std::int64_t {
    return part.empty() ? 0 : part.data() - label.data();
  };
  std::int64_t linkOff = off(ref.link), titleOff = off(ref.title);
  // Offsets are kept in 32 bits; a definition spread wider is not kept.
  constexpr auto kMax = static_cast<std::int64_t>(kMaxTableOffset);
  if (label.size() > kMax || linkOff < 0 || linkOff > kMax || titleOff < 0 || titleOff > kMax ||
      ref.link.size() > kMax || ref.title.size() > kMax || entries_.size() >= kMaxTableOffset) {
    return;
  }
  std::string lower;
  std::uint32_t hash = hashLower(label, lower);
  if (4 * (entries_.size() + 1) > 3 * slots_.size()) grow();
  Entry e{label.data(),
          static_cast<std::uint32_t>(label.size()),
          hash,
          static_cast<std::uint32_t>(linkOff),
          static_cast<std::uint32_t>(ref.link.size()),
          static_cast<std::uint32_t>(titleOff),
          static_cast<std::uint32_t>(ref.title.size()) | (ref.hasTitle ? kHasTitle : 0)};
  std::int64_t s = slotOf(lower, hash);
  if (s >= 0) {
    entries_[slots_[static_cast<std::size_t>(s)] - 1] = e;
    return;
  }
  entries_.push_back(e);
  slots_[static_cast<std::size_t>(-s - 1)] = static_cast<std::uint32_t>(entries_.size());
}

bool RefTable::find(std::string_view lowerId, Reference& out) const {
  if (entries_.empty()) return false;
  std::int64_t s = slotOf(lowerId, hashBytes(lowerId));
  if (s < 0) return false;
  const Entry& e = entries_[slots_[static_cast<std::size_t>(s)] - 1];
  out.link = e.linkLen ? std::string_view(e.label + e.linkOff, e.linkLen) : std::string_view();
  std::uint32_t titleLen = e.titleLen & ~kHasTitle;
  out.title = titleLen ? std::string_view(e.label + e.titleOff, titleLen) : std::string_view();
  out.hasTitle = e.titleLen & kHasTitle;
  return true;
}

std::size_t RefTable::bytes() const {
  return entries_.capacity() * sizeof(Entry) + slots_.capacity() * sizeof(std::uint32_t);
}

const char* IdTable::keep(std::string_view id) {
  if (id.size() > keptLeft_) {
    std::size_t size = 0;
    keptNext_ = reinterpret_cast<char*>(kept_.take(std::max(id.size(), kIdBlock), size));
    keptLeft_ = size;
    keptBytes_ += size;
  }
  char* at = keptNext_;
  std::memcpy(at, id.data(), id.size());
  keptNext_ += id.size();
  keptLeft_ -= id.size();
  return at;
}

// Two bits of one word per hash: the word from its low bits, the bits from
// its high ones.
std::uint64_t IdTable::filterBits(std::uint32_t hash) {
  return std::uint64_t{1} << (hash >> 20 & 63) | std::uint64_t{1} << (hash >> 26);
}

bool IdTable::mayHold(std::uint32_t hash) const {
  std::uint64_t bits = filterBits(hash);
  return (filter_[hash & (filter_.size() - 1)] & bits) == bits;
}

void IdTable::mark(std::uint32_t hash) { filter_[hash & (filter_.size() - 1)] |= filterBits(hash); }

// A slot holds an entry's hash beside its index, so that an id not given
// yet is told apart without reading the entries (many ids, few repeats).
IdTable::Entry* IdTable::find(std::string_view id, std::uint32_t hash) {
  if (entries_.empty() || (!filter_.empty() && !mayHold(hash))) return nullptr;
  if (indexed_ < entries_.size()) indexAll();
  std::size_t mask = slots_.size() - 1;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    std::uint64_t v = slots_[s];
    if (v == 0) return nullptr;
    if (static_cast<std::uint32_t>(v >> 32) != hash) continue;
    Entry& e = entries_[static_cast<std::uint32_t>(v) - 1];
    if (sameText(std::string_view(e.text, e.idLen), id)) return &e;
  }
}

void IdTable::place(std::uint32_t hash, std::size_t index) {
  std::size_t mask = slots_.size() - 1;
  std::size_t s = hash & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = std::uint64_t{hash} << 32 | (index + 1);
}

// Places the entries that wait, in twice the slots when they would be more
// than half full.
void IdTable::indexAll() {
  if (2 * entries_.size() > slots_.size()) {
    std::size_t size = slots_.empty() ? 16 : slots_.size();
    while (2 * entries_.size() > size) size *= 2;
    Slots grown(size);
    slots_.swap(grown);
    indexed_ = 0;
  }
  // The slots are far apart in a large table: each is fetched a few
  // entries ahead of its placing, so that the misses overlap.
  constexpr std::size_t kAhead = 8;
  std::size_t mask = slots_.size() - 1;
  for (; indexed_ < entries_.size(); ++indexed_) {
    if (indexed_ + kAhead < entries_.size()) __builtin_prefetch(&slots_[entries_[indexed_ + kAhead].hash & mask], 1);
    place(entries_[indexed_].hash, indexed_);
  }
}

IdTable::Entry* IdTable::insert(std::string_view id, std::uint32_t hash, std::string_view source) {
  // The id is its source's text when it reads the same (an explicit id, a
  // lower-case word), else a copy.
  const char* text = sameText(source, id) ? source.data() : keep(id);
  entries_.push_back({text, hash, static_cast<std::uint32_t>(id.size()), 0});
  if (entries_.size() < kIdFilterFrom) {
    indexAll();
  } else if (8 * entries_.size() > filter_.size() * 64) {
    // Eight bits of filter per entry or more: a new id passes for a known
    // one about once in twenty or less often.
    std::size_t words = filter_.empty() ? 16 : filter_.size();
    while (8 * entries_.size() > words * 64) words *= 2;
    MappedArray<std::uint64_t> grown(words);
    filter_.swap(grown);
    for (const Entry& e : entries_) mark(e.hash);
  } else {
    mark(hash);
  }
  if (coverKnown_ && coverEntry_ == 0 && sameText(id, coverBase_)) coverEntry_ = entries_.size();
  return &entries_.back();
}

namespace {

// The k of an id that reads base-k (k without leading zeros), or 0.
std::uint64_t suffixOf(std::string_view id, std::size_t& dash) {
  // The digits at the end, then the dash before them.
  std::size_t d = id.size();
  while (d > 0 && isDigit(id[d - 1])) --d;
  std::size_t digits = id.size() - d;
  if (digits == 0 || digits > 19 || d == 0 || id[d - 1] != '-' || id[d] == '0') {
    dash = std::string_view::npos;
    return 0;
  }
  dash = d - 1;
  std::uint64_t k = 0;
  for (std::size_t i = d; i < id.size(); ++i) k = k * 10 + static_cast<std::uint64_t>(id[i] - '0');
  return k;
}

}  // namespace

// id reads base-k (k > 0, the dash at dash) and base has handed out k
// already.
bool IdTable::coveredBySuffixes(std::string_view id, std::uint64_t k, std::size_t dash) {
  if (k == 0) return false;
  std::string_view base = id.substr(0, dash);
  if (!coverKnown_ || !sameText(base, coverBase_)) {
    Entry* found = find(base, hashBytes(base));
    coverBase_.assign(base);
    coverEntry_ = found ? static_cast<std::size_t>(found - entries_.data()) + 1 : 0;
    coverKnown_ = true;
  }
  return coverEntry_ != 0 && (entries_[coverEntry_ - 1].counter & ~kDirect) >= k;
}

std::uint64_t IdTable::claimAny(std::string_view base, std::string_view source) {
  Entry* e = nullptr;
  std::uint32_t hash = 0;
  // A heading that repeats the one before (a run of them) needs no look-up.
  if (last_ < entries_.size()) {
    Entry& m = entries_[last_];
    if (m.idLen == base.size() && !base.empty() && m.text[m.idLen - 1] == base.back() &&
        sameText(std::string_view(m.text, m.idLen), base)) {
      e = &m;
    }
  }
  if (!e) {
    hash = hashBytes(base);
    e = find(base, hash);
  }
  bool taken = e && (e->counter & kDirect);
  std::size_t dash = 0;
  std::uint64_t asSuffix = taken ? 0 : suffixOf(base, dash);
  taken = taken || coveredBySuffixes(base, asSuffix, dash);
  if (!taken) {
    if (!e) e = insert(base, hash, source);
    e->counter |= kDirect;
    last_ = static_cast<std::size_t>(e - entries_.data());
    if (asSuffix != 0) ++suffixed_;
    return 0;
  }
  if (!e) e = insert(base, hash, source);
  std::size_t index = static_cast<std::size_t>(e - entries_.data());
  last_ = index;
  for (;;) {
    std::uint64_t k = (entries_[index].counter & ~kDirect) + 1;
    entries_[index].counter = (entries_[index].counter & kDirect) | k;
    if (suffixed_ == 0) return k;
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    for (std::uint64_t v = k; v; v /= 10) *--p = static_cast<char>('0' + v % 10);
    *--p = '-';
    candidate_.assign(base);
    candidate_.append(p, static_cast<std::size_t>(end - p));
    Entry* c = find(candidate_, hashBytes(candidate_));
    if (!c || !(c->counter & kDirect)) return k;
  }
}

std::size_t IdTable::bytes() const {
  return entries_.capacity() * sizeof(Entry) + slots_.capacity() * sizeof(std::uint64_t) +
         filter_.capacity() * sizeof(std::uint64_t) + keptBytes_;
}

}  // namespace md
