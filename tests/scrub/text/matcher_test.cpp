// The free-text matcher on its own.
#include "scrub/text/matcher.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scrub/keyed/unicode.h"
#include "support/text_cases.h"

namespace nimbrel {
namespace {

using namespace nimbrel::testing;

std::vector<textMatcher::entry> entriesOf(const memory& mem) {
  std::vector<textMatcher::entry> e;
  for (const auto& [key, fake] : mem) e.push_back({key, fake});
  return e;
}

std::vector<textMatcher::occurrence> occurrencesOf(textMatcher& mt, std::string_view t) {
  std::vector<textMatcher::occurrence> all;
  mt.scan(t);
  for (textMatcher::occurrence o; mt.next(o);) all.push_back(o);
  return all;
}

// Text is settled a chunk at a time; where a chunk ends must not matter, inside
// a character, a key or a rejected start included.
TEST(TextMatcher, ChunkSizeChangesNoOccurrence) {
  const memory mem = {{"SMITH", "BAKER"},      {"MARY ANN", "LISA"}, {"MARY", "KAREN"},
                      {kCapEAcute + "MILE", "X"}, {"KATE", "BETTY"},  {"#1234", "#9999"},
                      {"M" + kFffd + "LLER", "Y"}};
  const std::string unit = " " + kEAcute + "mile x" + kEAcute + "mile " + kBad + "SMITH Mary Ann, mary annette " +
                           kKelvin + "ate M" + kBad + "ller #1234" + kHalf + " A#1234 smith" + kAcute + " ";
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += unit.substr(i % 7) + unit;
  std::vector<std::pair<memory, std::string>> cases;
  for (const textCase& c : kScanCases) cases.emplace_back(c.mem, c.in);
  cases.emplace_back(mem, long_text);

  textMatcher whole;
  std::vector<textMatcher> chunked;
  for (std::size_t chunk : {1, 129, 130, 131, 137, 200, 333}) chunked.emplace_back(chunk);
  for (const auto& [m, text] : cases) {
    const auto entries = entriesOf(m);
    whole.build(entries);
    const auto want = occurrencesOf(whole, text);
    for (textMatcher& mt : chunked) {
      mt.build(entries);
      EXPECT_EQ(occurrencesOf(mt, text), want) << text.substr(0, 60);
    }
  }
}

// Small sets of ASCII keys are compared at each possible start; a text beyond
// ASCII, or one where comparing costs too much, goes on in the automaton from
// where the comparing stopped. Either way the occurrences are the same.
TEST(TextMatcher, ComparingKeysFindsWhatTheAutomatonFinds) {
  std::vector<std::pair<memory, std::string>> cases;
  for (const textCase& c : kScanCases) cases.emplace_back(c.mem, c.in);
  const memory ranked = {{"A.B", "X"}, {"ABCD", "Y"}, {"A", "Z"}, {"A.", "V"}, {"A. ", "U"}, {"SMITH", "BAKER"}, {"SMITH JONES", "W"},
                         {"#12", "#99"}, {"JO", "AL"}, {"SMIS", "T"}, {"JOS", "R"}};
  for (const std::string& t : {std::string("a.  x a.b abcd a smith jones smith  #12 x#12 _smith jo"),
                               "smith jones " + kEAcute + " smith",  // beyond ASCII after an occurrence
                               "smith " + kKelvin + " " + kLongS + "mith jo" + kLongS + " smith",
                               "smithjones smith_ smith" + kEAcute + " smith" + kBad + " jo",
                               std::string(70, ' ') + "jo" + kEAcute, "ab" + kAcute + " a",
                               "smi" + kLongS + " jo" + kLongS + " x"})
    cases.emplace_back(ranked, t);
  // Many keys that share their start against text made of that start: the
  // comparing stops early and the automaton settles the rest.
  memory crowd;
  for (int i = 0; i < 60; ++i) crowd.emplace_back("SMITHSON" + std::to_string(100 + i), "X");
  crowd.emplace_back("SMITHSON", "Y");
  std::string crowded;
  for (int i = 0; i < 300; ++i) crowded += i % 50 == 49 ? "smithson " : "smithson1 ";
  cases.emplace_back(crowd, crowded + "smithson142");

  textMatcher comparing;
  textMatcher automaton(textMatcher::defaultChunk, false);
  for (const auto& [m, text] : cases) {
    const auto entries = entriesOf(m);
    comparing.build(entries);
    automaton.build(entries);
    const auto want = occurrencesOf(automaton, text);
    EXPECT_EQ(occurrencesOf(comparing, text), want) << text.substr(0, 60);
    // A scan from the quick test's place, as free text starts one.
    const std::size_t from = comparing.firstPossible(text);
    if (from == std::string::npos) continue;
    comparing.scan(text, from);
    std::vector<textMatcher::occurrence> got;
    for (textMatcher::occurrence o; comparing.next(o);) got.push_back(o);
    EXPECT_EQ(got, want) << text.substr(0, 60);
  }
}

// The quick test before a scan may only ever say too much: it must come at or
// before the first occurrence, and a scan from it must find every occurrence.
TEST(TextMatcher, FirstPossibleComesNoLaterThanAnOccurrence) {
  std::vector<std::pair<memory, std::string>> cases;
  for (const textCase& c : kScanCases) cases.emplace_back(c.mem, c.in);
  const memory tricky = {{"E" + kCapEAcute, "1"},     {kCapEAcute + "X", "2"}, {"AB", "3"},
                         {"Z" + kFffd + "Z", "4"},     {"ZO" + kCapEAcute, "5"}, {"K", "6"},
                         {"#" + kCapEAcute + "#", "7"}, {"Q" + kKelvin + "Q", "8"}};
  for (const std::string& t : std::vector<std::string>{"e" + kEAcute, "x" + kEAcute + "x e" + kEAcute, kEAcute + "x", kBad + kEAcute + "x",
        kEAcute + kEAcute + "x", "ab", " ab", kBad + "ab", kEAcute + "ab", "z" + kBad + "z", "zo" + kEAcute,
        "zo" + kCapEAcute + ".", "k", "x k", kKelvin, "#" + kEAcute + "#", "q" + kKelvin + "q", "qkq", "QKQ"})
    cases.emplace_back(tricky, t);
  textMatcher mt;
  for (const auto& [m, text] : cases) {
    mt.build(entriesOf(m));
    const std::size_t from = mt.firstPossible(text);
    const auto want = occurrencesOf(mt, text);
    if (want.empty()) continue;
    ASSERT_NE(from, std::string_view::npos) << text;
    EXPECT_LE(from, want.front().start) << text;
    std::vector<textMatcher::occurrence> got;
    mt.scan(text, from);
    for (textMatcher::occurrence o; mt.next(o);) got.push_back(o);
    EXPECT_EQ(got, want) << text;
  }
}

// Both ways of the quick test read the same tables; every build has both where
// the processor has SSE2, so the byte-at-a-time one is checked here too. Texts
// of every length up to three blocks, from bytes that reach each branch.
TEST(TextMatcher, FirstPossibleScalarAndVectorAgree) {
  std::vector<memory> keySets;
  for (const textCase& c : kScanCases) keySets.push_back(c.mem);
  keySets.push_back({{"AB", "1"}, {"K", "2"}, {"Z" + kFffd + "Z", "3"}, {"E" + kCapEAcute, "4"}});
  keySets.push_back({{"#" + kCapEAcute + "#", "1"}, {"_X", "2"}, {"|A", "3"}});   // punctuation first
  keySets.push_back({{kCapEAcute + "MILE", "1"}, {kKelvin + "ATE", "2"}});         // beyond ASCII first
  keySets.push_back({});
  const std::string bytes[] = {"a", "S", "m", "k", "K", "_", "1", " ", "#", "|", "^", kEAcute, kCapEAcute,
                               kKelvin, kLongS, kFffd, kBad, "\xC3", "\x84"};
  std::uint32_t seed = 2463534242u;  // xorshift32: the same texts every run
  const auto draw = [&seed](std::size_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed % n;
  };
  textMatcher mt;
  for (const memory& keys : keySets) {
    mt.build(entriesOf(keys));
    std::vector<std::string> texts;
    for (const textCase& c : kScanCases) texts.push_back(c.in);
    for (int i = 0; i < 400; ++i) {
      std::string t;
      for (std::size_t n = draw(49); t.size() < n;) t += bytes[draw(std::size(bytes))];
      texts.push_back(t);
    }
    for (const std::string& t : texts) {
      const std::size_t scalar = mt.firstPossibleScalar(t);
#ifdef __SSE2__
      ASSERT_EQ(mt.firstPossibleSse2(t), scalar) << t;
#endif
      ASSERT_EQ(mt.firstPossible(t), scalar) << t;
    }
  }
}

TEST(TextMatcher, FirstPossibleTurnsAwayFieldsWithoutAKeyStart) {
  const memory mem = {{"DAVID", "X"}, {"1004217", "Y"}, {"208-68-4694", "Z"}, {"COLUMBUS", "W"}};
  textMatcher mt;
  mt.build(entriesOf(mem));
  for (const std::string_view t : {"1|DA|PCN^Penicillin|MO|RASH", "20240115062937", "T02|20240115062937",
                              "3W^312^A^GENERAL HOSPITAL", "xdavid a1004217 DAWN 1040 CORD"})
    EXPECT_EQ(mt.firstPossible(t), std::string_view::npos) << t;
  EXPECT_EQ(mt.firstPossible("PO Box 1800^^Columbus^OH"), 13u);
  EXPECT_EQ(mt.firstPossible("Dr. Dav" + kEAcute), 4u);  // a character beyond ASCII lets a start pass
}

TEST(TextMatcher, OccurrencesNameTheirEntry) {
  const memory mem = {{"SMITH", "BAKER"}, {"KATE", "ONE"}, {kKelvin + "ATE", "TWO"}, {"SAM", "PAUL"}};
  textMatcher mt;
  mt.build(entriesOf(mem));
  using occ = textMatcher::occurrence;
  constexpr std::uint32_t none = textMatcher::noEntry;
  // Both K keys fold alike; the occurrence's own upper-cased form picks the entry.
  const std::string t = "smith kate " + kKelvin + "ate " + kKelvin + "ATE " + kLongS + "am " + kLongS + "mith";
  const std::size_t k1 = 11, k2 = k1 + 7, s1 = k2 + 7, s2 = s1 + 5;
  EXPECT_EQ(occurrencesOf(mt, t), (std::vector<occ>{{0, 5, 0}, {6, 10, 1}, {k1, k1 + 6, 2},
                                                    {k2, k2 + 6, 2}, {s1, s1 + 4, 3},
                                                    {s2, s2 + 6, 0}}));
  EXPECT_EQ(mt.entries()[2].replacement, "TWO");

  // A key that the occurrence matches only through folding: no entry.
  const memory kelvin = {{kKelvin + "ATE", "TWO"}};
  mt.build(entriesOf(kelvin));
  EXPECT_EQ(occurrencesOf(mt, "Kate"), (std::vector<occ>{{0, 4, none}}));
}

TEST(TextMatcher, ABuildForgetsTheKeysBefore) {
  textMatcher mt;
  memory many;
  for (int i = 0; i < 500; ++i) many.emplace_back("KEY" + std::to_string(i), "X");
  mt.build(entriesOf(many));
  EXPECT_EQ(occurrencesOf(mt, "key7 key499 key500").size(), 2u);
  const memory other = {{"OTHER", "Y"}};
  mt.build(entriesOf(other));
  EXPECT_EQ(occurrencesOf(mt, "key7 key499 other"),
            (std::vector<textMatcher::occurrence>{{12, 17, 0}}));
  mt.build({});
  EXPECT_TRUE(occurrencesOf(mt, "key7 other").empty());
  EXPECT_TRUE(occurrencesOf(mt, "").empty());
}

// The matcher decides both edges of a key from its own characters, which holds
// only if no case folding crosses from word to non-word characters or from
// boundary to non-boundary ones. And it looks for the entry of an occurrence
// only among the keys that fold like it, which holds if upper-casing keeps the
// fold of every character that an upper-cased key can fold to.
TEST(TextMatcher, CaseFoldingKeepsTheCharacterClasses) {
  const auto category = [](char32_t cp, std::uint32_t mask) {
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & mask) != 0;
  };
  const auto boundary = [&](char32_t cp) {
    return cp != '_' && cp != kReplacement && !category(cp, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
  };
  std::vector<bool> keyFold(0x110000);  // folds of characters that upper-casing keeps
  for (char32_t cp = 0; cp < 0x110000; ++cp)
    if (simpleUpper(cp) == cp) keyFold[simpleFold(cp)] = true;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    const char32_t f = simpleFold(cp);
    const auto at = static_cast<std::uint32_t>(cp);
    ASSERT_EQ(isWord(static_cast<std::int32_t>(cp)), isWord(static_cast<std::int32_t>(f))) << at;
    ASSERT_EQ(boundary(cp), boundary(f)) << at;
    if (keyFold[f]) {
      ASSERT_EQ(simpleFold(simpleUpper(cp)), f) << at;
    }
  }
}

}  // namespace
}  // namespace nimbrel
