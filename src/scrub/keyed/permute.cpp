#include "scrub/keyed/permute.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "hl7/syntax.h"
#include "scrub/keyed/cache.h"
#include "scrub/keyed/ff1.h"
#include "scrub/keyed/hash.h"

namespace nimbrel {
namespace {

constexpr std::string_view kKeyInfo = "nimbrel identifier permutation 1";

// One letter or digit of a value: where it stands, its radix, its symbol.
struct place {
  std::uint32_t at;
  std::uint8_t radix;  // 10 or 26
  std::uint8_t symbol;
  bool upper;
};

// A thread's cipher, under the key of the salt it last met, with its memo and
// scratch.
struct permuter {
  std::string salt;
  std::optional<ff1> cipher;
  keyedCache memo;
  std::vector<place> places;
  std::vector<std::uint8_t> symbols;  // what FF1 enciphers
  std::vector<std::uint8_t> limit;    // the shape's count of values less one, in decimal
  std::string tweak;

  ff1& keyedBy(std::string_view s) {
    if (!cipher || salt != s) {
      cipher.reset();
      const std::array<unsigned char, 32> key = permutationKey(s);
      cipher.emplace(key);
      salt.assign(s);
    }
    return *cipher;
  }
};

// dec = dec * r + x, over decimal digits, most significant first.
void multiplyAdd(std::vector<std::uint8_t>& dec, unsigned r, unsigned x) {
  unsigned carry = x;
  for (std::size_t i = dec.size(); i-- > 0;) {
    const unsigned v = dec[i] * r + carry;
    dec[i] = static_cast<std::uint8_t>(v % 10);
    carry = v / 10;
  }
}

// dec = dec / r over decimal digits; returns the remainder.
unsigned divide(std::vector<std::uint8_t>& dec, unsigned r) {
  unsigned rem = 0;
  for (std::uint8_t& d : dec) {
    const unsigned cur = rem * 10 + d;
    d = static_cast<std::uint8_t>(cur / r);
    rem = cur % r;
  }
  return rem;
}

// The places' symbols as the decimal digits of their number in mixed radix, in
// as many digits as the shape's largest number needs (two at least, as FF1
// asks), with that largest number into `limit`.
void toDecimal(const std::vector<place>& ps, std::vector<std::uint8_t>& dec, std::vector<std::uint8_t>& limit) {
  // 26 < 10^1.42: a place adds at most two decimal digits, most add one.
  limit.assign(2 + ps.size() * 3 / 2, 0);
  limit.back() = 1;
  for (const place& p : ps) multiplyAdd(limit, p.radix, 0);
  for (std::size_t i = limit.size(); i-- > 0;) {  // less one
    if (limit[i] > 0) {
      --limit[i];
      break;
    }
    limit[i] = 9;
  }
  std::size_t lead = 0;
  while (lead + 2 < limit.size() && limit[lead] == 0) ++lead;
  limit.erase(limit.begin(), limit.begin() + static_cast<std::ptrdiff_t>(lead));
  dec.assign(limit.size(), 0);
  for (const place& p : ps) multiplyAdd(dec, p.radix, p.symbol);
}

// The inverse of toDecimal: the places' symbols from `dec` (which it consumes).
void fromDecimal(std::vector<std::uint8_t>& dec, std::vector<place>& ps) {
  for (std::size_t j = ps.size(); j-- > 0;) ps[j].symbol = static_cast<std::uint8_t>(divide(dec, ps[j].radix));
}

// The tweak of a value: tag, 0x00, the trimmed value with its places' digits
// made '0' and letters 'a'.
void tweakOf(std::string_view tag, std::string_view value, const std::vector<place>& ps, std::string& tweak) {
  const std::string_view core = trim(value);
  const auto from = static_cast<std::size_t>(core.data() - value.data());
  tweak.assign(tag).push_back('\0');
  const std::size_t at = tweak.size();
  tweak.append(core);
  for (const place& p : ps) tweak[at + p.at - from] = p.radix == 10 ? '0' : 'a';
}

void encipher(ff1& f, permuter& st) {
  std::vector<place>& ps = st.places;
  const auto tweak = std::span(reinterpret_cast<const unsigned char*>(st.tweak.data()), st.tweak.size());
  const unsigned radix = ps.front().radix;
  const bool oneRadix = std::all_of(ps.begin(), ps.end(), [radix](const place& p) { return p.radix == radix; });
  if (oneRadix && ps.size() >= 2) {
    st.symbols.resize(ps.size());
    for (std::size_t j = 0; j < ps.size(); ++j) st.symbols[j] = ps[j].symbol;
    f.encrypt(tweak, radix, st.symbols);
    for (std::size_t j = 0; j < ps.size(); ++j) ps[j].symbol = st.symbols[j];
    return;
  }
  // Cycle walking: the permutation of the decimal strings, applied again until
  // the number is one of the shape's, is a permutation of the shape's numbers.
  toDecimal(ps, st.symbols, st.limit);
  do {
    f.encrypt(tweak, 10, st.symbols);
  } while (std::lexicographical_compare(st.limit.begin(), st.limit.end(), st.symbols.begin(), st.symbols.end()));
  fromDecimal(st.symbols, ps);
}

}  // namespace

std::array<unsigned char, 32> permutationKey(std::string_view salt) {
  std::array<unsigned char, 32> key{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf == nullptr ? nullptr : EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKeyInfo.data()), kKeyInfo.size()),
      OSSL_PARAM_construct_end()};
  const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, key.data(), key.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) std::abort();  // a fake under no key would be no fake
  return key;
}

shapeSize permuteIdentifier(std::string_view salt, std::string_view tag, std::string_view value, char esc, char* out) {
  thread_local permuter st;
  std::vector<place>& ps = st.places;
  ps.clear();
  escapeScanner scan(esc);
  std::uint64_t count = 1;
  bool large = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!scan.plain(c)) continue;
    place p{static_cast<std::uint32_t>(i), 10, 0, false};
    if (c >= '0' && c <= '9') {
      p.symbol = static_cast<std::uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'Z') {
      p = {p.at, 26, static_cast<std::uint8_t>(c - 'A'), true};
    } else if (c >= 'a' && c <= 'z') {
      p = {p.at, 26, static_cast<std::uint8_t>(c - 'a'), false};
    } else {
      continue;
    }
    large = large || __builtin_mul_overflow(count, std::uint64_t{p.radix}, &count);
    ps.push_back(p);
  }
  if (ps.empty()) return shapeSize::none;
  // A result below 2^64 is its number in the shape's mixed radix: the memo holds
  // that. Escape sequences make the shape depend on the message's escape byte,
  // which the memo's key lacks: such values are derived afresh.
  keyedCache::probe probe;
  const bool memo = !large && st.memo.granted() && !holdsByte(value, esc) && keyedCache::probeOf(tag, value, probe);
  std::uint64_t number = 0;
  if (memo) {
    st.memo.useSalt(salt);
    if (st.memo.find(probe, number)) {
      for (std::size_t j = ps.size(); j-- > 0; number /= ps[j].radix)
        ps[j].symbol = static_cast<std::uint8_t>(number % ps[j].radix);
    } else {
      tweakOf(tag, value, ps, st.tweak);
      encipher(st.keyedBy(salt), st);
      for (const place& p : ps) number = number * p.radix + p.symbol;
      st.memo.add(probe, number);
    }
  } else {
    tweakOf(tag, value, ps, st.tweak);
    encipher(st.keyedBy(salt), st);
  }
  for (const place& p : ps)
    out[p.at] = static_cast<char>(p.radix == 10 ? '0' + p.symbol : (p.upper ? 'A' : 'a') + p.symbol);
  return !large && count < kSmallDomain ? shapeSize::small : shapeSize::large;
}

}  // namespace nimbrel
