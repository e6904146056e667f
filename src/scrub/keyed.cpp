#include "scrub/keyed.h"

// The low-level SHA-256 calls are the one allocation-free way into libcrypto 3.0:
// every EVP path allocates on each initialisation, and the one-shot SHA256()
// fetches the digest on each call (see bench/core_bench.cpp, BM_sha256*).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrub/hash.h"
#include "scrub/unicode.h"

namespace nimbrel {
namespace {

// SHA-256 with the salt and its 0x00 taken in once per thread and salt.
class saltedDigest {
 public:
  std::uint64_t seed(std::string_view salt, std::string_view tag, std::string_view value) {
    if (!ready_ || salt_ != salt) {
      salt_.assign(salt);
      if (SHA256_Init(&base_) != 1 || SHA256_Update(&base_, salt.data(), salt.size()) != 1 ||
          SHA256_Update(&base_, "", 1) != 1)
        std::abort();  // cannot fail; carrying on would give a predictable seed
      ready_ = true;
    }
    material_.assign(tag);
    material_.push_back('\0');
    appendKey(material_, value);
    SHA256_CTX c = base_;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (SHA256_Update(&c, material_.data(), material_.size()) != 1 || SHA256_Final(digest, &c) != 1)
      std::abort();
    std::uint64_t seed = 0;
    for (int i = 0; i < 8; ++i) seed = (seed << 8) | digest[i];
    return seed;
  }

 private:
  std::string salt_;
  std::string material_;  // tag, 0x00, trimmed and upper-cased value
  SHA256_CTX base_{};
  bool ready_ = false;
};

// What every thread's seed cache may hold together, so that a pool of a thousand
// workers costs no more than one of sixteen: threads beyond the budget derive
// every seed afresh.
constexpr std::size_t kCacheBudget = 16 << 20;
std::atomic<std::size_t> cacheBytes{0};

// Names and identifiers recur across the messages of a feed, so a thread keeps
// the seeds it has derived, keyed by (tag, raw value). A pure cache: it changes no
// output. Two generations: when the young one fills, the old one is dropped and
// the young one takes its place, so recent seeds survive a full cache.
class seedCache {
 public:
  seedCache() {
    std::size_t held = cacheBytes.load(std::memory_order_relaxed);
    while (held + kBytes <= kCacheBudget &&
           !cacheBytes.compare_exchange_weak(held, held + kBytes, std::memory_order_relaxed)) {
    }
    granted_ = held + kBytes <= kCacheBudget;
  }
  ~seedCache() {
    if (granted_) cacheBytes.fetch_sub(kBytes, std::memory_order_relaxed);
  }
  seedCache(const seedCache&) = delete;
  seedCache& operator=(const seedCache&) = delete;

  bool granted() const { return granted_; }

  void useSalt(std::string_view salt) {
    if (salt_ == salt) return;
    salt_.assign(salt);
    young_.clear();
    old_.clear();
  }

  // The cached seed of (tag, value), whose hash is `h`, into `seed`; false when
  // there is none.
  bool find(std::string_view tag, std::string_view value, std::uint64_t h, std::uint64_t& seed) {
    if (const std::uint64_t* s = young_.find(tag, value, h)) {
      seed = *s;
      return true;
    }
    const std::uint64_t* s = old_.find(tag, value, h);
    if (s == nullptr) return false;
    seed = *s;
    add(tag, value, h, seed);  // still in use: it moves to the young generation
    return true;
  }

  void add(std::string_view tag, std::string_view value, std::uint64_t h, std::uint64_t seed) {
    if (!young_.fits(tag.size() + 1 + value.size())) {
      std::swap(young_, old_);
      young_.clear();
    }
    young_.add(tag, value, h, seed);
  }

 private:
  // Each generation: 128 KB of slots and at most 256 KB of keys.
  static constexpr std::size_t kSlots = 1 << 13;
  static constexpr std::size_t kMaxUsed = kSlots / 2;
  static constexpr std::size_t kMaxArena = 256 << 10;

  // Sixteen bytes, so that a probe touches one cache line.
  struct slot {
    std::uint64_t seed;
    std::uint32_t hash;  // the key's hash, high half
    std::uint32_t at;    // arena offset << 12 | key length; 0: a free slot
  };
  static constexpr std::size_t kBytes = 2 * (kSlots * sizeof(slot) + kMaxArena);

  class generation {
   public:
    // A key is a tag and a value, stored as the tag, a byte that no tag holds
    // and the value.
    const std::uint64_t* find(std::string_view tag, std::string_view value, std::uint64_t h) const {
      if (used_ == 0) return nullptr;
      const auto high = static_cast<std::uint32_t>(h >> 32);
      const std::size_t len = tag.size() + 1 + value.size();
      for (std::size_t i = h & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
        const slot& s = slots_[i];
        if (s.at == 0) return nullptr;
        if (s.hash != high || (s.at & 0xFFF) != len) continue;
        const char* k = arena_.data() + (s.at >> 12);
        if (std::memcmp(k, tag.data(), tag.size()) == 0 && k[tag.size()] == '\xFF' &&
            std::memcmp(k + tag.size() + 1, value.data(), value.size()) == 0)
          return &s.seed;
      }
    }
    bool fits(std::size_t len) const { return used_ < kMaxUsed && arena_.size() + len <= kMaxArena; }
    void add(std::string_view tag, std::string_view value, std::uint64_t h, std::uint64_t seed) {
      if (slots_.empty()) slots_.assign(kSlots, slot{0, 0, 0});
      std::size_t i = h & (kSlots - 1);
      while (slots_[i].at != 0) i = (i + 1) & (kSlots - 1);
      // Offset 0 is never used, so that 0 can mark a free slot.
      if (arena_.empty()) arena_.push_back('\0');
      slots_[i] = {seed, static_cast<std::uint32_t>(h >> 32),
                   static_cast<std::uint32_t>(arena_.size() << 12 | (tag.size() + 1 + value.size()))};
      arena_.append(tag).append(1, '\xFF').append(value);
      ++used_;
    }
    void clear() {
      if (used_ == 0) return;
      std::fill(slots_.begin(), slots_.end(), slot{0, 0, 0});
      arena_.clear();
      used_ = 0;
    }

   private:
    std::vector<slot> slots_;
    std::string arena_;
    std::size_t used_ = 0;
  };

  std::string salt_;
  generation young_, old_;
  bool granted_ = false;
};

// A thread's seed state, behind one thread-local guard.
struct seedState {
  saltedDigest digest;
  seedCache cache;
};

}  // namespace

std::uint64_t seedFor(std::string_view salt, std::string_view tag, std::string_view value) {
  thread_local seedState st;
  // Long values are rare and would crowd the cache out.
  if (value.size() > 256 || !st.cache.granted()) return st.digest.seed(salt, tag, value);
  st.cache.useSalt(salt);
  const std::uint64_t h = hashBytes(value, hashBytes(tag));
  std::uint64_t seed;
  if (st.cache.find(tag, value, h, seed)) return seed;
  seed = st.digest.seed(salt, tag, value);
  st.cache.add(tag, value, h, seed);
  return seed;
}

}  // namespace nimbrel
