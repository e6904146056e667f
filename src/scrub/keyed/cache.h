// A thread's cache of 64-bit values derived from (salt, tag, value): the keyed
// generator's seeds, the identifier permutation's results.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "scrub/keyed/hash.h"

namespace nimbrel {

// What every thread's caches may hold together, so that a pool of a thousand
// workers costs no more than one of sixteen: threads beyond the budget derive
// every value afresh.
inline constexpr std::size_t kCacheBudget = 64 << 20;
inline std::atomic<std::size_t> cacheBytes{0};

// Names and identifiers recur across the messages of a feed, so a thread keeps
// the 64-bit values it has derived (seeds; permuted identifiers), keyed by (tag,
// raw value) under one salt. A pure cache: it changes no output. Each entry
// holds its key in KeyWords words beside its hash and value: with six, an
// entry is a cache line and a lookup reads one line in each of the two ways of
// its set; with two, both ways share one line. An entry found again moves to way 0; a new one takes way 1
// (unless way 0 is free), so that a run of values seen once, or more values
// than a set holds met in turn, cannot push out the entry that keeps being used.
template <std::size_t KeyWords>
class basicKeyedCache {
 public:
  // Keys (tag, a byte that no tag holds, value) longer than this are derived
  // afresh: they would need storage beside the entry.
  static constexpr std::size_t kKeyWords = KeyWords;
  static constexpr std::size_t kMaxKey = 8 * kKeyWords - 1;
  static constexpr std::size_t kKeyBytes = 8 * kKeyWords;  // the key, zeros, its length last
  static_assert(kMaxKey < kKeyBytes);

  // A cache of 2^setBits sets of two entries, from the budget.
  explicit basicKeyedCache(unsigned setBits) : sets_(std::size_t{1} << setBits), bytes_(2 * sets_ * sizeof(line)) {
    std::size_t held = cacheBytes.load(std::memory_order_relaxed);
    while (held + bytes_ <= kCacheBudget &&
           !cacheBytes.compare_exchange_weak(held, held + bytes_, std::memory_order_relaxed)) {
    }
    granted_ = held + bytes_ <= kCacheBudget;
  }
  ~basicKeyedCache() {
    if (granted_) cacheBytes.fetch_sub(bytes_, std::memory_order_relaxed);
  }
  basicKeyedCache(const basicKeyedCache&) = delete;
  basicKeyedCache& operator=(const basicKeyedCache&) = delete;

  bool granted() const { return granted_; }

  void useSalt(std::string_view salt) {
    if (salt_ == salt) return;
    salt_.assign(salt);
    if (lines_ != nullptr) std::fill_n(lines_, 2 * sets_, line{});
  }

  // A probe: the key laid out as a line stores it, zero beyond it and its length
  // in the last byte, so that one comparison of fixed size settles a match.
  struct probe {
    std::uint64_t words[kKeyWords];
    std::uint64_t hash;
  };
  // Room for copyWords' last word past the key: the hash's slot, written after it.
  static_assert(offsetof(probe, hash) == kKeyBytes);
  // Fills `p` for (tag, value); false when the key is too long to be cached.
  static bool probeOf(std::string_view tag, std::string_view value, probe& p) {
    const std::size_t len = tag.size() + 1 + value.size();
    if (len > kMaxKey) return false;
    // Room for copyWords' last word past the key: the hash's slot, written below.
    char* const key = reinterpret_cast<char*>(p.words);
    std::memset(key, 0, kKeyBytes);
    if constexpr (kKeyWords > 2) {  // a word at a time, into the room past the key
      copyWords(key, tag);
      key[tag.size()] = '\xFF';
      copyWords(key + tag.size() + 1, value);
    } else {  // no room past so short a key
      std::memcpy(key, tag.data(), tag.size());
      key[tag.size()] = '\xFF';
      std::memcpy(key + tag.size() + 1, value.data(), value.size());
    }
    key[kKeyBytes - 1] = static_cast<char>(len);
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i * 8 < len; ++i) {
      h = (h ^ p.words[i]) * 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 31;
    }
    h = (h ^ len) * 0x94D049BB133111EBULL;
    p.hash = h ^ (h >> 29);
    return true;
  }

  // Starts loading the set where `p` would be, for a `find` soon after.
  void prefetch(const probe& p) const {
    if (lines_ != nullptr) __builtin_prefetch(setOf(p.hash));
  }

  // The cached value of `p` into `seed`; false when there is none.
  bool find(const probe& p, std::uint64_t& seed) {
    if (lines_ == nullptr) return false;
    line* set = setOf(p.hash);
    for (int way = 0; way < 2; ++way) {
      const line& l = set[way];
      if (l.hash != p.hash || !sameKey(l, p)) continue;
      seed = l.seed;
      if (way == 1) std::swap(set[0], set[1]);  // the one used last stays
      return true;
    }
    return false;
  }

  void add(const probe& p, std::uint64_t seed) {
    if (lines_ == nullptr) allocate();
    line* set = setOf(p.hash);
    line& l = set[0].hash == 0 && set[0].words[kKeyWords - 1] == 0 ? set[0] : set[1];  // way 0 if free
    std::memcpy(l.words, p.words, sizeof p.words);
    l.hash = p.hash;
    l.seed = seed;
  }

 private:
  struct alignas(KeyWords == 6 ? 64 : 32) line {
    std::uint64_t words[kKeyWords] = {};  // as a probe's; all zero: a free entry
    std::uint64_t hash = 0;               // the probe's
    std::uint64_t seed = 0;
  };
  static_assert(sizeof(line) == 64 || sizeof(line) == 32);

  static bool sameKey(const line& l, const probe& p) {
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < kKeyWords; ++i) diff |= l.words[i] ^ p.words[i];
    return diff == 0;
  }
  line* setOf(std::uint64_t h) const { return lines_ + 2 * (h & (sets_ - 1)); }

  // The lines from calloc: a block this large comes from the system already
  // zero, so no 512 KB are written (and faulted in) before the first lookup.
  // Lines are aggregates, so zeroed storage holds free ones.
  void allocate() {
    constexpr std::uintptr_t kLine = 64;  // a set of compact entries is one cache line
    block_.reset(std::calloc(bytes_ + kLine, 1));
    if (block_ == nullptr) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(block_.get());
    lines_ = reinterpret_cast<line*>((at + kLine - 1) & ~(kLine - 1));
  }
  struct freeBlock {
    void operator()(void* p) const { std::free(p); }
  };

  std::size_t sets_;
  std::size_t bytes_;
  std::string salt_;
  std::unique_ptr<void, freeBlock> block_;
  line* lines_ = nullptr;  // in block_, aligned to a line
  bool granted_ = false;
};

// Keys of up to 47 bytes, an entry a cache line.
using keyedCache = basicKeyedCache<6>;
// Keys of up to 15 bytes (a short identifier and its tag), two entries a line:
// a quarter of the memory for as many entries.
using compactKeyedCache = basicKeyedCache<2>;

}  // namespace nimbrel
