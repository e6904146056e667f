#include "scrub/keyed/keyed.h"

// The low-level SHA-256 calls are the one allocation-free way into libcrypto 3.0:
// every EVP path allocates on each initialisation, and the one-shot SHA256()
// fetches the digest on each call (see bench/core_bench.cpp, BM_sha256*).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "scrub/keyed/hash.h"
#include "scrub/keyed/unicode.h"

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
    // The material: tag, 0x00, key; on the stack unless it is long.
    const std::string_view key = keyOf(value, keyScratch_);
    const std::size_t len = tag.size() + 1 + key.size();
    char buf[96];  // copyWords writes a word past its copy
    const char* m = buf;
    if (len + 8 <= sizeof buf) {
      copyWords(buf, tag);
      buf[tag.size()] = '\0';
      copyWords(buf + tag.size() + 1, key);
    } else {
      material_.assign(tag).push_back('\0');
      material_.append(key);
      m = material_.data();
    }
    SHA256_CTX c = base_;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (SHA256_Update(&c, m, len) != 1 || SHA256_Final(digest, &c) != 1) std::abort();
    std::uint64_t seed;
    std::memcpy(&seed, digest, 8);
    return __builtin_bswap64(seed);  // the first 8 bytes read big-endian, on this little-endian machine
  }

 private:
  std::string salt_;
  std::string material_;    // tag, 0x00, trimmed and upper-cased value, when long
  std::string keyScratch_;  // a value's key where it differs from the value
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
// output. Each entry is one cache line holding its key, so a lookup reads one
// line in each of the two ways of its set; the newer entry of a set is kept in
// way 0, and a new one pushes the older out.
class seedCache {
 public:
  // Keys (tag, a byte that no tag holds, value) longer than this are derived
  // afresh: they are rare and would need storage beside the line.
  static constexpr std::size_t kMaxKey = 47;
  static constexpr std::size_t kKeyWords = 6;
  static constexpr std::size_t kKeyBytes = 8 * kKeyWords;  // the key, zeros, its length last
  static_assert(kMaxKey < kKeyBytes);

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
    if (lines_ != nullptr) std::fill_n(lines_, kLines, line{});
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
    copyWords(key, tag);
    key[tag.size()] = '\xFF';
    copyWords(key + tag.size() + 1, value);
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

  // The cached seed of `p` into `seed`; false when there is none.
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
    set[1] = set[0];
    std::memcpy(set[0].words, p.words, sizeof p.words);
    set[0].hash = p.hash;
    set[0].seed = seed;
  }

 private:
  // 4,096 sets of two lines: 512 KB, half a core's second-level cache. A miss
  // costs a digest (60 ns); a lookup that misses the processor's caches nearly
  // as much, so a larger table gains nothing (bench/RESULTS.md).
  static constexpr std::size_t kSets = 1 << 12;
  static constexpr std::size_t kLines = 2 * kSets;

  struct alignas(64) line {
    std::uint64_t words[kKeyWords] = {};  // as a probe's; all zero: a free line
    std::uint64_t hash = 0;               // the probe's
    std::uint64_t seed = 0;
  };
  static_assert(sizeof(line) == 64);
  static constexpr std::size_t kBytes = kLines * sizeof(line);

  static bool sameKey(const line& l, const probe& p) {
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < kKeyWords; ++i) diff |= l.words[i] ^ p.words[i];
    return diff == 0;
  }
  line* setOf(std::uint64_t h) const { return lines_ + 2 * (h & (kSets - 1)); }

  // The lines from calloc: a block this large comes from the system already
  // zero, so no 512 KB are written (and faulted in) before the first lookup.
  // Lines are aggregates, so zeroed storage holds free ones.
  void allocate() {
    block_.reset(std::calloc(kBytes + alignof(line), 1));
    if (block_ == nullptr) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(block_.get());
    lines_ = reinterpret_cast<line*>((at + alignof(line) - 1) & ~std::uintptr_t{alignof(line) - 1});
  }
  struct freeBlock {
    void operator()(void* p) const { std::free(p); }
  };

  std::string salt_;
  std::unique_ptr<void, freeBlock> block_;
  line* lines_ = nullptr;  // in block_, aligned to a line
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
  seedCache::probe p;
  if (!st.cache.granted() || !seedCache::probeOf(tag, value, p)) return st.digest.seed(salt, tag, value);
  st.cache.useSalt(salt);
  std::uint64_t seed;
  if (st.cache.find(p, seed)) return seed;
  seed = st.digest.seed(salt, tag, value);
  st.cache.add(p, seed);
  return seed;
}

}  // namespace nimbrel
