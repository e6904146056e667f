#include "scrub/keyed/ff1.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "scrub/keyed/keyed.h"

namespace nimbrel {
namespace {

constexpr std::size_t kBlock = 16;

// radix^e, or 0 when it does not fit in 64 bits.
std::uint64_t power(unsigned radix, std::size_t e) {
  std::uint64_t p = 1;
  for (std::size_t i = 0; i < e; ++i)
    if (__builtin_mul_overflow(p, std::uint64_t{radix}, &p)) return 0;
  return p;
}

// The byte counts of one encryption: b, the bytes of NUM(B) in Q; d, the bytes
// of S that make y.
struct byteCounts {
  std::size_t b;
  std::size_t d;
};
byteCounts countsFor(std::size_t bits) {  // bits: ceil(v * log2(radix))
  const std::size_t b = (bits + 7) / 8;
  return {b, 4 * ((b + 3) / 4) + 4};
}

// What both number forms share: P, the layout of Q, the PRF (CBC-MAC under the
// key) and S. Holds the chaining value after P and after the blocks of Q that
// no round changes, so that a round enciphers only the block or two that hold
// its number.
class roundFunction {
 public:
  template <class Block>
  roundFunction(Block block, std::span<const unsigned char> tweak, unsigned radix, std::size_t n, byteCounts c,
                std::vector<unsigned char>& q, std::vector<unsigned char>& s)
      : q_(q), s_(s), b_(c.b), d_(c.d) {
    const std::size_t t = tweak.size();
    const std::size_t u = n / 2;
    const unsigned char p[kBlock] = {1,
                                     2,
                                     1,
                                     static_cast<unsigned char>(radix >> 16),
                                     static_cast<unsigned char>(radix >> 8),
                                     static_cast<unsigned char>(radix),
                                     10,
                                     static_cast<unsigned char>(u % 256),
                                     static_cast<unsigned char>(n >> 24),
                                     static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n),
                                     static_cast<unsigned char>(t >> 24),
                                     static_cast<unsigned char>(t >> 16),
                                     static_cast<unsigned char>(t >> 8),
                                     static_cast<unsigned char>(t)};
    block(p, chain_);
    // Q = T || 0^((-t-b-1) mod 16) || [i]^1 || [NUM(B)]^b.
    const std::size_t pad = (kBlock - (t + b_ + 1) % kBlock) % kBlock;
    round_ = t + pad;
    q_.assign(round_ + 1 + b_, 0);
    if (t > 0) std::memcpy(q_.data(), tweak.data(), t);
    tail_ = round_ / kBlock * kBlock;
    for (std::size_t at = 0; at < tail_; at += kBlock) chainBlock(block, q_.data() + at);
    s_.resize((d_ + kBlock - 1) / kBlock * kBlock);
  }

  // S of round `i` (d bytes), NUM(B) given as its b big-endian bytes.
  template <class Block>
  const unsigned char* s(Block block, unsigned i, const unsigned char* numB) {
    q_[round_] = static_cast<unsigned char>(i);
    std::memcpy(q_.data() + round_ + 1, numB, b_);
    unsigned char r[kBlock];
    std::memcpy(r, chain_, kBlock);
    for (std::size_t at = tail_; at < q_.size(); at += kBlock) {
      for (std::size_t j = 0; j < kBlock; ++j) r[j] ^= q_[at + j];
      block(r, r);
    }
    std::memcpy(s_.data(), r, kBlock);
    // S = R || CIPH(R xor [1]^16) || CIPH(R xor [2]^16) ..., to d bytes.
    for (std::size_t j = 1; j * kBlock < d_; ++j) {
      unsigned char x[kBlock];
      std::memcpy(x, r, kBlock);
      for (std::size_t k = 0; k < 8; ++k) x[kBlock - 1 - k] ^= static_cast<unsigned char>(j >> (8 * k));
      block(x, s_.data() + j * kBlock);
    }
    return s_.data();
  }

 private:
  template <class Block>
  void chainBlock(Block block, const unsigned char* in) {
    for (std::size_t j = 0; j < kBlock; ++j) chain_[j] ^= in[j];
    block(chain_, chain_);
  }

  std::vector<unsigned char>& q_;
  std::vector<unsigned char>& s_;
  std::size_t b_, d_;
  std::size_t round_ = 0;  // where [i] stands in Q
  std::size_t tail_ = 0;   // the first block of Q that a round changes
  unsigned char chain_[kBlock];
};

// The cipher's scratch, one per thread: Q and S grow with the tweak and the
// number's size.
struct scratch {
  std::vector<unsigned char> q, s;
};
scratch& scratchOfThread() {
  thread_local scratch s;
  return s;
}

// y mod m, for y < 2^96 (y takes d <= 12 bytes where the numbers fit in words):
// one division of 128 bits by 64, where the generic 128-bit remainder takes a
// library call and several.
inline std::uint64_t remainder(uint128 y, std::uint64_t m) {
#if defined(__x86_64__)
  auto high = static_cast<std::uint64_t>(y >> 64);
  if (high >= m) high %= m;  // the quotient must fit in 64 bits
  std::uint64_t quotient, rest;
  __asm__("divq %4" : "=a"(quotient), "=d"(rest) : "a"(static_cast<std::uint64_t>(y)), "d"(high), "rm"(m));
  return rest;
#else
  return static_cast<std::uint64_t>(y % m);
#endif
}

[[noreturn]] void outOfMemory() { throw std::bad_alloc(); }

struct freeBn {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct freeBnCtx {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using bigNumber = std::unique_ptr<BIGNUM, freeBn>;

bigNumber newNumber() {
  bigNumber n(BN_new());
  if (!n) outOfMemory();
  return n;
}
void check(int ok) {
  if (ok != 1) outOfMemory();  // libcrypto's arithmetic fails only for memory
}

// NUM_radix of `x`.
void numberOf(std::span<const std::uint8_t> x, unsigned radix, BIGNUM* out) {
  BN_zero(out);
  for (std::uint8_t c : x) {
    check(BN_mul_word(out, radix));
    check(BN_add_word(out, c));
  }
}

// STR_radix^m of `n` into `x` (m = x.size()); `n` is consumed.
void symbolsOf(BIGNUM* n, unsigned radix, std::span<std::uint8_t> x) {
  for (std::size_t j = x.size(); j-- > 0;) x[j] = static_cast<std::uint8_t>(BN_div_word(n, radix));
}

}  // namespace

ff1::ff1(std::span<const unsigned char> key) : ctx_(EVP_CIPHER_CTX_new()) {
  if (ctx_ == nullptr) outOfMemory();
  const EVP_CIPHER* aes = key.size() == 16   ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                          : key.size() == 32 ? EVP_aes_256_ecb()
                                             : nullptr;
  if (aes == nullptr) std::abort();
  if (EVP_EncryptInit_ex(ctx_, aes, nullptr, key.data(), nullptr) != 1 || EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    outOfMemory();
  }
}

ff1::~ff1() { EVP_CIPHER_CTX_free(ctx_); }

void ff1::block(const unsigned char* in, unsigned char* out) {
  unsigned char b[kBlock];
  int len = 0;
  // Cannot fail once the key is set; carrying on would give a predictable fake.
  if (EVP_EncryptUpdate(ctx_, b, &len, in, static_cast<int>(kBlock)) != 1 || len != static_cast<int>(kBlock))
    std::abort();
  std::memcpy(out, b, kBlock);
}

void ff1::encrypt(std::span<const unsigned char> tweak, unsigned radix, std::span<std::uint8_t> x, numbers how) {
  assert(radix >= 2 && radix <= 256 && x.size() >= 2);
  const std::size_t v = x.size() - x.size() / 2;
  if (how == numbers::fitting && power(radix, v) != 0) {
    encryptWords(tweak, radix, x);
  } else {
    encryptBig(tweak, radix, x);
  }
}

void ff1::encryptWords(std::span<const unsigned char> tweak, unsigned radix, std::span<std::uint8_t> x) {
  const std::size_t n = x.size(), u = n / 2, v = n - u;
  const std::uint64_t modulus[2] = {power(radix, u), power(radix, v)};  // radix^m of the even and odd rounds
  const byteCounts c = countsFor(static_cast<std::size_t>(std::bit_width(modulus[1] - 1)));
  const auto number = [radix](std::span<const std::uint8_t> s) {
    std::uint64_t r = 0;
    for (std::uint8_t d : s) r = r * radix + d;
    return r;
  };
  std::uint64_t a = number(x.first(u)), b = number(x.subspan(u));
  scratch& sc = scratchOfThread();
  const auto aes = [this](const unsigned char* in, unsigned char* out) { block(in, out); };
  roundFunction f(aes, tweak, radix, n, c, sc.q, sc.s);
  for (unsigned i = 0; i < 10; ++i) {
    unsigned char numB[8];
    for (std::size_t j = 0; j < c.b; ++j) numB[j] = static_cast<unsigned char>(b >> (8 * (c.b - 1 - j)));
    const unsigned char* s = f.s(aes, i, numB);
    uint128 y = 0;  // d <= 12 bytes, since b <= 8
    for (std::size_t j = 0; j < c.d; ++j) y = y << 8 | s[j];
    const std::uint64_t m = modulus[i % 2];
    const std::uint64_t r = remainder(y, m);
    const std::uint64_t next = a >= m - r ? a - (m - r) : a + r;  // (a + r) mod m, a and r below m
    a = b;
    b = next;
  }
  for (std::size_t j = u; j-- > 0; a /= radix) x[j] = static_cast<std::uint8_t>(a % radix);
  for (std::size_t j = n; j-- > u; b /= radix) x[j] = static_cast<std::uint8_t>(b % radix);
}

void ff1::encryptBig(std::span<const unsigned char> tweak, unsigned radix, std::span<std::uint8_t> x) {
  const std::size_t n = x.size(), u = n / 2;
  const std::unique_ptr<BN_CTX, freeBnCtx> ctx(BN_CTX_new());
  if (!ctx) outOfMemory();
  bigNumber modulus[2] = {newNumber(), newNumber()};
  check(BN_one(modulus[0].get()));
  for (std::size_t j = 0; j < u; ++j) check(BN_mul_word(modulus[0].get(), radix));
  check(BN_copy(modulus[1].get(), modulus[0].get()) != nullptr ? 1 : 0);
  if (n % 2 != 0) check(BN_mul_word(modulus[1].get(), radix));
  const bigNumber top = newNumber();
  check(BN_copy(top.get(), modulus[1].get()) != nullptr ? 1 : 0);
  check(BN_sub_word(top.get(), 1));
  const byteCounts c = countsFor(static_cast<std::size_t>(BN_num_bits(top.get())));
  bigNumber a = newNumber(), b = newNumber(), next = newNumber();
  const bigNumber y = newNumber(), sum = newNumber();
  numberOf(x.first(u), radix, a.get());
  numberOf(x.subspan(u), radix, b.get());
  scratch& sc = scratchOfThread();
  const auto aes = [this](const unsigned char* in, unsigned char* out) { block(in, out); };
  roundFunction f(aes, tweak, radix, n, c, sc.q, sc.s);
  std::vector<unsigned char> numB(c.b);
  for (unsigned i = 0; i < 10; ++i) {
    check(BN_bn2binpad(b.get(), numB.data(), static_cast<int>(c.b)) == static_cast<int>(c.b) ? 1 : 0);
    const unsigned char* s = f.s(aes, i, numB.data());
    check(BN_bin2bn(s, static_cast<int>(c.d), y.get()) != nullptr ? 1 : 0);
    check(BN_add(sum.get(), a.get(), y.get()));
    check(BN_mod(next.get(), sum.get(), modulus[i % 2].get(), ctx.get()));
    std::swap(a, b);     // A = B
    std::swap(b, next);  // B = C
  }
  symbolsOf(a.get(), radix, x.first(u));
  symbolsOf(b.get(), radix, x.subspan(u));
}

}  // namespace nimbrel
