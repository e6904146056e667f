// FF1 against NIST's published samples, in both number forms, and against the
// step-by-step reference on random strings.
#include "scrub/keyed/ff1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/ff1_reference.h"

namespace nimbrel {
namespace {

std::vector<unsigned char> fromHex(std::string_view h) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Radix 10 and 36 symbols as the samples write them.
std::vector<std::uint8_t> symbols(std::string_view s) {
  std::vector<std::uint8_t> x;
  for (char c : s) x.push_back(static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10));
  return x;
}

// NIST SP 800-38G, "FF1 samples" (Computer Security Resource Center, examples
// with intermediate values): samples 1 to 9.
struct sample {
  std::string_view key, tweak;
  unsigned radix;
  std::string_view plain, cipher;
};
constexpr std::string_view k128 = "2B7E151628AED2A6ABF7158809CF4F3C";
constexpr std::string_view k192 = "2B7E151628AED2A6ABF7158809CF4F3CEF4359D8D580AA4F";
constexpr std::string_view k256 = "2B7E151628AED2A6ABF7158809CF4F3CEF4359D8D580AA4F7F036D6F04FC6A94";
constexpr std::string_view t10 = "39383736353433323130", t36 = "3737373770717273373737";
constexpr std::string_view p10 = "0123456789", p36 = "0123456789abcdefghi";
const sample kSamples[] = {
    {k128, "", 10, p10, "2433477484"},  {k128, t10, 10, p10, "6124200773"},
    {k128, t36, 36, p36, "a9tv40mll9kdu509eum"},
    {k192, "", 10, p10, "2830668132"},  {k192, t10, 10, p10, "2496655549"},
    {k192, t36, 36, p36, "xbj3kv35jrawxv32ysr"},
    {k256, "", 10, p10, "6657667009"},  {k256, t10, 10, p10, "1001623463"},
    {k256, t36, 36, p36, "xs8a0azh2avyalyzuwd"},
};

TEST(Ff1, NistSamplesInBothNumberForms) {
  for (const sample& s : kSamples) {
    for (const ff1::numbers how : {ff1::numbers::fitting, ff1::numbers::big}) {
      ff1 f(fromHex(s.key));
      std::vector<std::uint8_t> x = symbols(s.plain);
      f.encrypt(fromHex(s.tweak), s.radix, x, how);
      EXPECT_EQ(x, symbols(s.cipher)) << s.key.size() * 4 << "-bit key, radix " << s.radix << ", tweak " << s.tweak;
      testing::referenceFf1 ref(fromHex(s.key));
      EXPECT_EQ(ref.decrypt(fromHex(s.tweak), s.radix, x), symbols(s.plain));
    }
  }
}

// Lengths around the change of number form, tweaks across block boundaries:
// the machine-word form, the big-number form and the reference agree, and the
// reference's inverse gives the input back.
TEST(Ff1, NumberFormsAndReferenceAgreeOnRandomStrings) {
  const std::vector<unsigned char> key = fromHex(k256);
  ff1 f(key);
  testing::referenceFf1 ref(key);
  std::mt19937_64 rng(31);
  for (const unsigned radix : {10U, 26U, 36U}) {
    for (std::size_t n = 2; n <= (radix == 10 ? 38U : 24U); ++n) {
      for (const std::size_t t : {0U, 3U, 13U, 16U, 29U}) {
        std::vector<unsigned char> tweak(t);
        for (unsigned char& c : tweak) c = static_cast<unsigned char>(rng());
        std::vector<std::uint8_t> x(n);
        for (std::uint8_t& c : x) c = static_cast<std::uint8_t>(rng() % radix);
        std::vector<std::uint8_t> fitting = x, big = x;
        f.encrypt(tweak, radix, fitting);
        f.encrypt(tweak, radix, big, ff1::numbers::big);
        ASSERT_EQ(fitting, big) << "radix " << radix << ", " << n << " symbols, tweak of " << t;
        ASSERT_EQ(fitting, ref.encrypt(tweak, radix, x)) << "radix " << radix << ", " << n << " symbols";
        ASSERT_EQ(ref.decrypt(tweak, radix, fitting), x);
      }
    }
  }
}

// Past 38 digits only the big-number form serves: it still permutes (distinct
// inputs, distinct outputs) and keeps every symbol in its radix.
TEST(Ff1, LongStringsStayDistinctAndInRadix) {
  ff1 f(fromHex(k128));
  std::mt19937_64 rng(7);
  const std::vector<unsigned char> tweak = {'i', 'd'};
  std::vector<std::uint8_t> x(60);
  for (std::uint8_t& c : x) c = static_cast<std::uint8_t>(rng() % 10);
  std::vector<std::uint8_t> a = x, b = x;
  b.back() = static_cast<std::uint8_t>((b.back() + 1) % 10);
  f.encrypt(tweak, 10, a);
  f.encrypt(tweak, 10, b);
  EXPECT_NE(a, b);
  for (std::uint8_t c : a) EXPECT_LT(c, 10);
}

}  // namespace
}  // namespace nimbrel
