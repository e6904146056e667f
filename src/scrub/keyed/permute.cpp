#include "scrub/keyed/permute.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "hl7/syntax.h"
#include "scrub/keyed/cache.h"
#include "scrub/keyed/ff1.h"
#include "scrub/keyed/hash.h"
#include "scrub/keyed/keyed.h"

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
  // 16,384 sets of two short keys: 1 MB, 32,768 identifiers. A miss costs an
  // encipherment (300 ns or more), several times a look-up that misses the
  // processor's caches, so the memo holds more entries than the seeds'.
  compactKeyedCache memo{14};
  std::vector<place> places;
  std::vector<std::uint8_t> symbols;  // what FF1 enciphers
  std::vector<std::uint8_t> limit;    // the shape's count of values less one, in decimal
  std::string tweak;

  ff1& keyedBy(std::string_view s) {
    if (!cipher || salt != s) {
      cipher.reset();
      std::array<unsigned char, 32> key = permutationKey(s);
      cipher.emplace(key);
      OPENSSL_cleanse(key.data(), key.size());  // the cipher's context holds it now
      salt.assign(s);
    }
    return *cipher;
  }
};

// n = n * r + x, over the decimal digits of n, most significant first.
void multiplyAdd(std::vector<std::uint8_t>& n, unsigned r, unsigned x) {
  unsigned carry = x;
  for (std::size_t i = n.size(); i-- > 0;) {
    const unsigned v = n[i] * r + carry;
    n[i] = static_cast<std::uint8_t>(v % 10);
    carry = v / 10;
  }
}

// n = n / r over the decimal digits of n; returns the remainder.
unsigned divide(std::vector<std::uint8_t>& n, unsigned r) {
  unsigned rem = 0;
  for (std::uint8_t& d : n) {
    const unsigned cur = rem * 10 + d;
    d = static_cast<std::uint8_t>(cur / r);
    rem = cur % r;
  }
  return rem;
}

// How a shape of several radices (or of one symbol) is enciphered: the numbers
// of its values, below its count of values, as `length` symbols in `radix`.
struct encoding {
  unsigned radix;
  std::size_t length;  // 0: as many decimal digits as the count needs
  uint128 count;       // the shape's count of values, where length > 0
  bool inWord;         // radix^length < 2^64: the walk's numbers fit in 64 bits
};

// The fewest symbols (two at least, as FF1 asks) of the smallest radix up to
// 256 whose strings outnumber the shape's values by little, so that cycle
// walking rarely takes a second turn. Shapes of 2^127 values or more: decimal
// digits, where a turn more costs nothing that matters at such lengths.
encoding encodingOf(const std::vector<place>& ps) {
  uint128 count = 1;
  for (const place& p : ps)
    if (__builtin_mul_overflow(count, uint128{p.radix}, &count) || count >> 127 != 0) return {10, 0, 0, false};
  const auto top = count - 1;
  const auto high = static_cast<std::uint64_t>(top >> 64);
  const std::size_t bits = high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<std::uint64_t>(top));
  const std::size_t length = std::max<std::size_t>(2, (bits + 7) / 8);
  const auto covers = [&](unsigned r) {  // r^length >= count
    uint128 v = 1;
    for (std::size_t i = 0; i < length && v < count; ++i) v *= r;
    return v >= count;
  };
  auto r = static_cast<unsigned>(std::ceil(std::pow(static_cast<double>(count), 1.0 / static_cast<double>(length))));
  r = std::clamp(r, 2U, 256U);
  while (r > 2 && covers(r - 1)) --r;
  while (!covers(r)) ++r;
  uint128 span = 1;  // r^length < 2^128, as r is the smallest that covers count < 2^127
  for (std::size_t i = 0; i < length; ++i) span *= r;
  return {r, length, count, span >> 64 == 0};
}

// Cycle walking over the numbers of a shape of e.count values, held in `Number`:
// the places' number as e.length symbols of e.radix, enciphered until it is
// below the count, and back into the places.
template <class Number>
void walkInWords(ff1& f, std::span<const unsigned char> tweak, encoding e, std::vector<place>& ps,
                 std::vector<std::uint8_t>& x) {
  const auto count = static_cast<Number>(e.count);
  Number n = 0;
  for (const place& p : ps) n = n * p.radix + p.symbol;
  x.resize(e.length);
  do {
    for (std::size_t j = x.size(); j-- > 0; n /= e.radix) x[j] = static_cast<std::uint8_t>(n % e.radix);
    f.encrypt(tweak, e.radix, x);
    for (std::uint8_t d : x) n = n * e.radix + d;
  } while (n >= count);
  for (std::size_t j = ps.size(); j-- > 0; n /= ps[j].radix) ps[j].symbol = static_cast<std::uint8_t>(n % ps[j].radix);
}

// The places' number as decimal digits into `n`, and the shape's largest
// number (its count of values less one) into `limit`, in as many digits (two
// at least): for shapes past 128 bits.
void toDecimal(const std::vector<place>& ps, std::vector<std::uint8_t>& n, std::vector<std::uint8_t>& limit) {
  // A place's radix is at most 26 < 10^1.42: room for every count.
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
  n.assign(limit.size(), 0);
  for (const place& p : ps) multiplyAdd(n, p.radix, p.symbol);
}

// The inverse of toDecimal: the places' symbols from `n` (which it consumes).
void fromDecimal(std::vector<std::uint8_t>& n, std::vector<place>& ps) {
  for (std::size_t j = ps.size(); j-- > 0;) ps[j].symbol = static_cast<std::uint8_t>(divide(n, ps[j].radix));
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
  // Cycle walking: the permutation of the strings, applied again until the
  // number is one of the shape's, is a permutation of the shape's numbers.
  const encoding e = encodingOf(ps);
  if (e.length != 0 && e.inWord) return walkInWords<std::uint64_t>(f, tweak, e, ps, st.symbols);
  if (e.length != 0) return walkInWords<uint128>(f, tweak, e, ps, st.symbols);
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
  // The memo's set is fetched while the value is read. Escape sequences make
  // the shape depend on the message's escape byte, which the memo's key lacks:
  // such values are derived afresh.
  compactKeyedCache::probe probe;
  const bool keyed = st.memo.granted() && !holdsByte(value, esc) && compactKeyedCache::probeOf(tag, value, probe);
  if (keyed) st.memo.prefetch(probe);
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
  // The memo holds a result in 64 bits: up to 12 symbols of 5 bits each (read
  // back without a division), else its number in the shape's mixed radix where
  // that is below 2^64.
  const bool packed = ps.size() <= 12;
  const bool memo = keyed && (packed || !large);
  std::uint64_t result = 0;
  if (memo) st.memo.useSalt(salt);
  if (memo && st.memo.find(probe, result)) {
    if (packed) {
      for (place& p : ps) p.symbol = static_cast<std::uint8_t>((result >> (5 * (&p - ps.data()))) & 31);
    } else {
      for (std::size_t j = ps.size(); j-- > 0; result /= ps[j].radix)
        ps[j].symbol = static_cast<std::uint8_t>(result % ps[j].radix);
    }
  } else {
    tweakOf(tag, value, ps, st.tweak);
    encipher(st.keyedBy(salt), st);
    if (memo) {
      for (const place& p : ps)
        result = packed ? result | std::uint64_t{p.symbol} << (5 * (&p - ps.data())) : result * p.radix + p.symbol;
      st.memo.add(probe, result);
    }
  }
  for (const place& p : ps)
    out[p.at] = static_cast<char>(p.radix == 10 ? '0' + p.symbol : (p.upper ? 'A' : 'a') + p.symbol);
  return !large && count < kSmallDomain ? shapeSize::small : shapeSize::large;
}

}  // namespace nimbrel
