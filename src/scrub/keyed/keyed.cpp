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

#include "scrub/keyed/cache.h"
#include "scrub/keyed/hash.h"
#include "scrub/keyed/unicode.h"

namespace nimbrel {
namespace {

// In a unity build another source may have taken in OpenSSL's headers before
// the macro above could take effect: the calls below are kept on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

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

#pragma GCC diagnostic pop

// A thread's seed state, behind one thread-local guard.
struct seedState {
  saltedDigest digest;
  // 4,096 sets: 512 KB, half a core's second-level cache. A miss costs a
  // digest (60 ns); a lookup that misses the processor's caches nearly as much,
  // so a larger table gains nothing (bench/RESULTS.md).
  keyedCache cache{12};
};

}  // namespace

std::uint64_t seedFor(std::string_view salt, std::string_view tag, std::string_view value) {
  thread_local seedState st;
  keyedCache::probe p;
  if (!st.cache.granted() || !keyedCache::probeOf(tag, value, p)) return st.digest.seed(salt, tag, value);
  st.cache.useSalt(salt);
  std::uint64_t seed;
  if (st.cache.find(p, seed)) return seed;
  seed = st.digest.seed(salt, tag, value);
  st.cache.add(p, seed);
  return seed;
}

}  // namespace nimbrel
