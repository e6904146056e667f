// FF1, the format-preserving block cipher of NIST SP 800-38G, over AES from
// libcrypto: a keyed permutation of the strings of n symbols in a radix. The
// engine enciphers only; no deciphering is offered.
#pragma once

#include <cstdint>
#include <span>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace nimbrel {

class ff1 {
 public:
  // A cipher under `key`: 16, 24 or 32 bytes (AES-128, AES-192, AES-256). Throws
  // std::bad_alloc when libcrypto cannot make its context; aborts on a key of any
  // other length (a caller's fault, never input's).
  explicit ff1(std::span<const unsigned char> key);
  ~ff1();
  ff1(const ff1&) = delete;
  ff1& operator=(const ff1&) = delete;

  // How the numbers of the Feistel rounds are held: in machine words where
  // radix^ceil(n/2) fits in 64 bits (every identifier of 38 digits or fewer),
  // else in libcrypto's big numbers; `big` takes those always (the two give the
  // same result: the tests compare them).
  enum class numbers : std::uint8_t { fitting, big };

  // Enciphers the symbols `x` in place under `tweak`: each below `radix`, with
  // 2 <= radix <= 256 and at least 2 symbols. Distinct inputs of one length,
  // radix and tweak give distinct outputs. Allocates nothing on the `fitting`
  // path once warm.
  void encrypt(std::span<const unsigned char> tweak, unsigned radix, std::span<std::uint8_t> x,
               numbers how = numbers::fitting);

 private:
  void block(const unsigned char* in, unsigned char* out);  // one AES block
  void encryptWords(std::span<const unsigned char> tweak, unsigned radix, std::span<std::uint8_t> x);
  void encryptBig(std::span<const unsigned char> tweak, unsigned radix, std::span<std::uint8_t> x);

  EVP_CIPHER_CTX* ctx_;
};

}  // namespace nimbrel
