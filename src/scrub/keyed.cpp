#include "scrub/keyed.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <unordered_map>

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

struct transparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Names and identifiers recur across the messages of a feed, so each thread keeps
// the seeds it has derived. A pure cache: it changes no output.
struct seedCache {
  static constexpr std::size_t kMaxEntries = 1 << 16;
  std::string salt;
  std::string key;  // scratch: tag, NUL, value
  std::unordered_map<std::string, std::uint64_t, transparentHash, std::equal_to<>> seeds;
};

std::uint64_t digestSeed(std::string_view salt, std::string_view tag, std::string_view value) {
  thread_local digestContext dc;
  thread_local std::string upperBuf;
  const std::string_view v = trim(value);
  std::string_view key = v;
  if (!asciiNoLower(v)) {
    upperBuf.clear();
    appendUpper(upperBuf, v);
    key = upperBuf;
  }
  static constexpr unsigned char zero = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // These calls fail only on allocation failure inside OpenSSL; carrying on would
  // yield a predictable seed, so stop instead.
  if (dc.ctx == nullptr || sha256() == nullptr || EVP_DigestInit_ex(dc.ctx, sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(dc.ctx, salt.data(), salt.size()) != 1 ||
      EVP_DigestUpdate(dc.ctx, &zero, 1) != 1 ||
      EVP_DigestUpdate(dc.ctx, tag.data(), tag.size()) != 1 ||
      EVP_DigestUpdate(dc.ctx, &zero, 1) != 1 ||
      EVP_DigestUpdate(dc.ctx, key.data(), key.size()) != 1 ||
      EVP_DigestFinal_ex(dc.ctx, digest, &len) != 1) {
    std::abort();
  }
  std::uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed = (seed << 8) | digest[i];
  return seed;
}

}  // namespace

std::uint64_t seedFor(std::string_view salt, std::string_view tag, std::string_view value) {
  thread_local seedCache cache;
  if (cache.salt != salt) {
    cache.salt.assign(salt);
    cache.seeds.clear();
  }
  cache.key.assign(tag);
  cache.key.push_back('\0');
  cache.key.append(value);
  if (const auto it = cache.seeds.find(std::string_view(cache.key)); it != cache.seeds.end()) return it->second;
  const std::uint64_t seed = digestSeed(salt, tag, value);
  if (cache.seeds.size() >= seedCache::kMaxEntries) cache.seeds.clear();
  cache.seeds.emplace(cache.key, seed);
  return seed;
}

}  // namespace nimbrel
