// FF1 written out step by step from NIST SP 800-38G, both ways, for the tests
// alone: an oracle apart from the engine's cipher, and the one inverse in the
// tree (the engine offers no way back). Numbers in 128 bits, so radix^n must
// fit: enough for the shapes the tests use.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "scrub/keyed/keyed.h"

namespace nimbrel::testing {

class referenceFf1 {
 public:
  explicit referenceFf1(std::span<const unsigned char> key) : ctx_(EVP_CIPHER_CTX_new()) {
    const EVP_CIPHER* aes = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    EVP_EncryptInit_ex(ctx_, aes, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
  }
  ~referenceFf1() { EVP_CIPHER_CTX_free(ctx_); }
  referenceFf1(const referenceFf1&) = delete;
  referenceFf1& operator=(const referenceFf1&) = delete;

  std::vector<std::uint8_t> encrypt(std::span<const unsigned char> tweak, unsigned radix, std::vector<std::uint8_t> x) {
    return run(tweak, radix, std::move(x), true);
  }
  std::vector<std::uint8_t> decrypt(std::span<const unsigned char> tweak, unsigned radix, std::vector<std::uint8_t> x) {
    return run(tweak, radix, std::move(x), false);
  }

 private:
  using u128 = uint128;

  static u128 num(std::span<const std::uint8_t> x, unsigned radix) {
    u128 r = 0;
    for (std::uint8_t d : x) r = r * radix + d;
    return r;
  }
  static std::vector<std::uint8_t> str(u128 v, unsigned radix, std::size_t m) {
    std::vector<std::uint8_t> s(m);
    for (std::size_t j = m; j-- > 0; v /= radix) s[j] = static_cast<std::uint8_t>(v % radix);
    return s;
  }
  static u128 pow(unsigned radix, std::size_t e) {
    u128 p = 1;
    for (std::size_t i = 0; i < e; ++i) p *= radix;
    return p;
  }
  void aes(const unsigned char* in, unsigned char* out) {
    int len = 0;
    EVP_EncryptUpdate(ctx_, out, &len, in, 16);
  }

  // y of round i: NUM(S), S from PRF(P || Q) with NUM(B) in Q.
  u128 roundValue(std::span<const unsigned char> tweak, unsigned radix, std::size_t n, unsigned i, u128 numB) {
    const std::size_t u = n / 2, v = n - u, t = tweak.size();
    std::size_t bits = 0;
    for (u128 top = pow(radix, v) - 1; top != 0; top >>= 1) ++bits;
    const std::size_t b = (bits + 7) / 8, d = 4 * ((b + 3) / 4) + 4;
    if (d > 16) throw std::logic_error("number too large for the reference");
    std::vector<unsigned char> pq = {1, 2, 1, static_cast<unsigned char>(radix >> 16), static_cast<unsigned char>(radix >> 8),
                                     static_cast<unsigned char>(radix), 10, static_cast<unsigned char>(u % 256)};
    for (int s = 24; s >= 0; s -= 8) pq.push_back(static_cast<unsigned char>(n >> s));
    for (int s = 24; s >= 0; s -= 8) pq.push_back(static_cast<unsigned char>(t >> s));
    pq.insert(pq.end(), tweak.begin(), tweak.end());
    pq.resize(pq.size() + (16 - (t + b + 1) % 16) % 16, 0);
    pq.push_back(static_cast<unsigned char>(i));
    for (std::size_t j = b; j-- > 0;) pq.push_back(static_cast<unsigned char>(numB >> (8 * j)));
    unsigned char r[16] = {};
    for (std::size_t at = 0; at < pq.size(); at += 16) {
      for (int j = 0; j < 16; ++j) r[j] ^= pq[at + j];
      aes(r, r);
    }
    u128 y = 0;
    for (std::size_t j = 0; j < d; ++j) y = y << 8 | r[j];
    return y;
  }

  std::vector<std::uint8_t> run(std::span<const unsigned char> tweak, unsigned radix, std::vector<std::uint8_t> x,
                                bool forward) {
    const std::size_t n = x.size(), u = n / 2, v = n - u;
    std::vector<std::uint8_t> a(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(u));
    std::vector<std::uint8_t> b(x.begin() + static_cast<std::ptrdiff_t>(u), x.end());
    for (int k = 0; k < 10; ++k) {
      const unsigned i = forward ? static_cast<unsigned>(k) : static_cast<unsigned>(9 - k);
      const std::size_t m = i % 2 == 0 ? u : v;
      const u128 mod = pow(radix, m);
      if (forward) {
        const u128 c = (num(a, radix) + roundValue(tweak, radix, n, i, num(b, radix)) % mod) % mod;
        a = b;
        b = str(c, radix, m);
      } else {
        const u128 y = roundValue(tweak, radix, n, i, num(a, radix)) % mod;
        const u128 c = (num(b, radix) + mod - y) % mod;
        b = a;
        a = str(c, radix, m);
      }
    }
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  EVP_CIPHER_CTX* ctx_;
};

}  // namespace nimbrel::testing
