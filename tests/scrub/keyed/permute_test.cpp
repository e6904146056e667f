// The identifier permutation over random shapes: every fake keeps its value's
// shape, no two values of a shape share a fake, and the reference cipher's
// inverse under the salt's key gives each value back.
#include "scrub/keyed/permute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scrub/keyed/decimal.h"
#include "support/ff1_reference.h"

namespace nimbrel {
namespace {

using u128 = uint128;
constexpr std::string_view kSalt = "permutation test salt";

std::string permuted(std::string_view tag, std::string_view value, char esc = '\\') {
  std::string out(value);
  permuteIdentifier(kSalt, tag, value, esc, out.data());
  return out;
}

bool isLetterAscii(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The value that `fake` came from, by the contract of permuteIdentifier worked
// backwards (no escape sequences in these shapes).
std::string inverse(std::string_view tag, std::string_view fake) {
  std::vector<std::size_t> at;
  std::vector<unsigned> radix;
  std::vector<std::uint8_t> sym;
  std::string tweak(tag);
  tweak.push_back('\0');
  std::size_t first = fake.find_first_not_of(' '), last = fake.find_last_not_of(' ');
  for (std::size_t i = 0; i < fake.size(); ++i) {
    const char c = fake[i];
    if (isDigit(c) || isLetterAscii(c)) {
      at.push_back(i);
      radix.push_back(isDigit(c) ? 10 : 26);
      sym.push_back(static_cast<std::uint8_t>(isDigit(c) ? c - '0' : (c | 0x20) - 'a'));
    }
    if (i >= first && i <= last) tweak.push_back(isDigit(c) ? '0' : isLetterAscii(c) ? 'a' : c);
  }
  testing::referenceFf1 ref(permutationKey(kSalt));
  const auto t = std::span(reinterpret_cast<const unsigned char*>(tweak.data()), tweak.size());
  const bool oneRadix = std::all_of(radix.begin(), radix.end(), [&](unsigned r) { return r == radix[0]; });
  if (oneRadix && sym.size() >= 2) {
    sym = ref.decrypt(t, radix[0], sym);
  } else {
    u128 count = 1, n = 0;
    for (std::size_t j = 0; j < sym.size(); ++j) {
      count *= radix[j];
      n = n * radix[j] + sym[j];
    }
    std::size_t bits = 0;
    for (u128 top = count - 1; top != 0; top >>= 1) ++bits;
    const std::size_t length = std::max<std::size_t>(2, (bits + 7) / 8);
    const auto power = [length](unsigned r) {
      u128 v = 1;
      for (std::size_t i = 0; i < length; ++i) v *= r;
      return v;
    };
    unsigned r = 2;
    while (power(r) < count) ++r;
    do {
      std::vector<std::uint8_t> x(length);
      for (std::size_t j = length; j-- > 0; n /= r) x[j] = static_cast<std::uint8_t>(n % r);
      x = ref.decrypt(t, r, x);
      for (std::uint8_t d : x) n = n * r + d;
    } while (n >= count);
    for (std::size_t j = sym.size(); j-- > 0; n /= radix[j]) sym[j] = static_cast<std::uint8_t>(n % radix[j]);
  }
  std::string value(fake);
  for (std::size_t j = 0; j < at.size(); ++j) {
    const char c = fake[at[j]];
    value[at[j]] = static_cast<char>(isDigit(c) ? '0' + sym[j] : (c >= 'a' ? 'a' : 'A') + sym[j]);
  }
  return value;
}

// A random value of `shape`: '9' a digit, 'A' and 'a' a letter of that case,
// any other byte itself.
std::string drawn(std::string_view shape, std::mt19937_64& rng) {
  std::string v(shape);
  for (char& c : v) {
    if (c == '9') c = static_cast<char>('0' + rng() % 10);
    else if (c == 'A') c = static_cast<char>('A' + rng() % 26);
    else if (c == 'a') c = static_cast<char>('a' + rng() % 26);
  }
  return v;
}

std::string shapeOf(std::string_view v) {
  std::string s(v);
  for (char& c : s) c = isDigit(c) ? '9' : (c >= 'A' && c <= 'Z') ? 'A' : (c >= 'a' && c <= 'z') ? 'a' : c;
  return s;
}

TEST(Permutation, RandomShapesNeverCollideAndInvert) {
  const std::string_view shapes[] = {"9999999",   "999999999", "AA999999",  "9A9A9A9A",
                                     "aaaaaaaa",  "999-99-9999", "M99999999", "99 99",
                                     "AAaa-99.9", "99999999999999999999999999", "aA9aA9aA9aA9aA9aA9aA9", " 999999 ",
                                     "AAAAAAAAAAAAAAA99999999999999999"};  // 26^15 10^17: just below 2^127
  std::mt19937_64 rng(2027);
  for (std::string_view shape : shapes) {
    std::set<std::string> values, fakes;
    for (int i = 0; i < 3000; ++i) values.insert(drawn(shape, rng));
    for (const std::string& v : values) {
      const std::string f = permuted("id", v);
      ASSERT_EQ(shapeOf(f), shapeOf(v)) << v << " -> " << f;
      ASSERT_EQ(inverse("id", f), v) << v << " -> " << f;
      fakes.insert(f);
    }
    EXPECT_EQ(fakes.size(), values.size()) << shape;
  }
  // Past 2^127 values (here just past, where a last place would overflow 128
  // bits, and far past) a shape's numbers are enciphered as decimal digits,
  // beyond the reference's reach: the fakes still keep the shape and stay
  // distinct.
  for (std::string_view shape : {"9a9a9a9a9a9a9a9a9a9a9a9a9a9a9a9a", "A9A9A9A9A9-A9A9A9A9A9-A9A9A9A9A9-A9A9A9A9A9"}) {
    std::set<std::string> values, fakes;
    for (int i = 0; i < 500; ++i) values.insert(drawn(shape, rng));
    for (const std::string& v : values) {
      const std::string f = permuted("misc", v);
      ASSERT_EQ(shapeOf(f), shapeOf(v));
      fakes.insert(f);
    }
    EXPECT_EQ(fakes.size(), values.size()) << shape;
  }
}

// A shape small enough to list whole comes out as the same set of values:
// the fakes are a permutation of the shape, and each is counted small.
TEST(Permutation, SmallShapesArePermutedWhole) {
  for (std::string_view shape : {"9", "A", "a9", "9-9", "AA", "999", "A9A"}) {
    std::set<std::string> all;
    std::mt19937_64 rng(1);
    for (int i = 0; i < 200000; ++i) all.insert(drawn(shape, rng));  // every value of so small a shape
    std::size_t size = 1;
    for (char c : shape) size *= c == '9' ? 10 : (c == 'A' || c == 'a') ? 26 : 1;
    ASSERT_EQ(all.size(), size) << shape;
    std::set<std::string> fakes;
    for (const std::string& v : all) {
      std::string out(v);
      EXPECT_EQ(permuteIdentifier(kSalt, "acc", v, '\\', out.data()), shapeSize::small);
      fakes.insert(out);
    }
    EXPECT_EQ(fakes, all) << shape;
  }
  std::string out = "1234567";
  EXPECT_EQ(permuteIdentifier(kSalt, "id", out, '\\', out.data()), shapeSize::large);
  out = "--";
  EXPECT_EQ(permuteIdentifier(kSalt, "id", out, '\\', out.data()), shapeSize::none);
  EXPECT_EQ(out, "--");
}

TEST(Permutation, CaseSpaceEscapesTagAndSaltAsTheContractSays) {
  // Case and surrounding white space as the keyed generator's seed treats them.
  const std::string lower = permuted("id", "ab12"), upper = permuted("id", "AB12 ");
  const std::string lowerInCapitals = {static_cast<char>(lower[0] - 32), static_cast<char>(lower[1] - 32), lower[2], lower[3]};
  EXPECT_EQ(upper.substr(0, 4), lowerInCapitals);
  EXPECT_EQ(upper[4], ' ');
  // An escape sequence stays whole; the letters around it change, under any
  // escape byte the message declares.
  const std::string e = permuted("misc", "ab\\X0D\\cd");
  EXPECT_EQ(e.substr(2, 5), "\\X0D\\");
  EXPECT_EQ(permuted("misc", "ab#X0D#cd", '#').substr(2, 5), "#X0D#");
  // Another tag or salt: another permutation.
  EXPECT_NE(permuted("id", "12345678"), permuted("acc", "12345678"));
  std::string other = "12345678";
  permuteIdentifier("another salt", "id", other, '\\', other.data());
  EXPECT_NE(other, permuted("id", "12345678"));
}

// The memo changes nothing: a thread that has met a value gives it the fake a
// fresh thread derives.
TEST(Permutation, RememberedFakesEqualFreshOnes) {
  std::vector<std::string> values;
  for (int i = 0; i < 200; ++i) values.push_back(std::to_string(1000000 + i * 7919));
  std::vector<std::string> first, again, fresh;
  for (const std::string& v : values) first.push_back(permuted("id", v));
  for (const std::string& v : values) again.push_back(permuted("id", v));
  std::thread([&] {
    for (const std::string& v : values) fresh.push_back(permuted("id", v));
  }).join();
  EXPECT_EQ(again, first);
  EXPECT_EQ(fresh, first);
}

TEST(Permutation, KeyIsDerivedNotTheSalt) {
  const auto a = permutationKey("salt one"), b = permutationKey("salt two");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, permutationKey("salt one"));
  EXPECT_NE(std::string(a.begin(), a.begin() + 8), "salt one");
}

}  // namespace
}  // namespace nimbrel
