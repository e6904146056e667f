#include "scrub/keyed.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrub/unicode.h"

namespace nimbrel {
namespace {

// Fetched once; the context is reused per thread since this is the hottest call.
const EVP_MD* sha256() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct digestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~digestContext() { EVP_MD_CTX_free(ctx); }
};

bool asciiNoLower(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || (c >= 'a' && c <= 'z')) return false;
  return true;
}

// Names and identifiers recur across the messages of a feed, so each thread keeps
// the seeds it has derived: an open-addressing table over (tag, value) with the
// keys in one arena. A pure cache: it changes no output. Full, it starts afresh.
class seedCache {
 public:
  // Where the seed for `key` lives, or where it would go: `found` tells which.
  struct probe {
    std::uint64_t* seed;
    bool found;
  };

  void useSalt(std::string_view salt) {
    if (salt_ == salt) return;
    salt_.assign(salt);
    clear();
  }

  probe find(std::string_view key, std::uint64_t h) {
    if (slots_.empty() || used_ >= kMaxUsed || arena_.size() + key.size() > kMaxArena) clear();
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      slot& s = slots_[i];
      if (s.len == kEmpty) {
        s = {h, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(key.size()), 0};
        arena_.append(key);
        ++used_;
        return {&s.seed, false};
      }
      if (s.hash == h && std::string_view(arena_).substr(s.off, s.len) == key) return {&s.seed, true};
    }
  }

  // Eight bytes at a time; tags are short fixed words, values are short too.
  static std::uint64_t hash(std::string_view key) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size();
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, key.data() + i, 8);
      h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 31;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, key.data() + i, key.size() - i);
    h = (h ^ w) * 0x94D049BB133111EBULL;
    return h ^ (h >> 29);
  }

 private:
  // About 1 MB a thread: 384 KB of slots and at most 512 KB of keys.
  static constexpr std::size_t kSlots = 1 << 14;
  static constexpr std::size_t kMaxUsed = kSlots / 2;
  static constexpr std::size_t kMaxArena = 512 << 10;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  struct slot {
    std::uint64_t hash;
    std::uint32_t off;
    std::uint32_t len;  // kEmpty: a free slot
    std::uint64_t seed;
  };

  void clear() {
    slots_.assign(kSlots, slot{0, 0, kEmpty, 0});
    arena_.clear();
    used_ = 0;
  }

  std::string salt_;
  std::vector<slot> slots_;
  std::string arena_;
  std::size_t used_ = 0;
};

std::uint64_t digestSeed(std::string_view salt, std::string_view tag, std::string_view value) {
  thread_local digestContext dc;
  // The whole seed material in one buffer: one update instead of five.
  thread_local std::string material;
  material.assign(salt);
  material.push_back('\0');
  material.append(tag);
  material.push_back('\0');
  const std::string_view v = trim(value);
  if (asciiNoLower(v)) {
    material.append(v);
  } else {
    appendUpper(material, v);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // These calls fail only on allocation failure inside OpenSSL; carrying on would
  // yield a predictable seed, so stop instead.
  if (dc.ctx == nullptr || sha256() == nullptr || EVP_DigestInit_ex(dc.ctx, sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(dc.ctx, material.data(), material.size()) != 1 ||
      EVP_DigestFinal_ex(dc.ctx, digest, &len) != 1) {
    std::abort();
  }
  std::uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed = (seed << 8) | digest[i];
  return seed;
}

}  // namespace

std::uint64_t seedFor(std::string_view salt, std::string_view tag, std::string_view value) {
  // Long values are rare and would crowd the cache out.
  if (value.size() > 256) return digestSeed(salt, tag, value);
  thread_local seedCache cache;
  thread_local std::string key;  // tag, a byte that no tag holds, value
  cache.useSalt(salt);
  key.assign(tag);
  key.push_back('\xFF');
  key.append(value);
  const seedCache::probe p = cache.find(key, seedCache::hash(key));
  if (!p.found) *p.seed = digestSeed(salt, tag, value);
  return *p.seed;
}

}  // namespace nimbrel
