// Whole-word replacement of recorded values in free text.
#include "scrub/matcher.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <utility>
#include <vector>

#include "scrub/message.h"
#include "scrub/unicode.h"
#include "support/engine.h"

namespace nimbrel {
namespace {

// Characters spelled out once: a hex escape would swallow a following letter.
const std::string kKelvin = "\xE2\x84\xAA";       // U+212A, folds to k
// This character and the Kelvin sign test different things: upper-casing turns the long s into S,
// so it can reach an ASCII key, while the Kelvin sign upper-cases to itself and meets K only
// through folding.
const std::string kLongS = "\xC5\xBF";            // U+017F, folds to s, upper-cases to S
const std::string kSharpS = "\xC3\x9F";           // U+00DF
const std::string kCapSharpS = "\xE1\xBA\x9E";    // U+1E9E, folds to U+00DF
const std::string kAcute = "\xCC\x81";            // U+0301, a mark
const std::string kArabicThree = "\xD9\xA3";      // U+0663, Nd
const std::string kSup2 = "\xC2\xB2";             // U+00B2, No
const std::string kHalf = "\xC2\xBD";             // U+00BD, No
const std::string kRomanOne = "\xE2\x85\xA0";     // U+2160, Nl
const std::string kFffd = "\xEF\xBF\xBD";         // U+FFFD itself
// Decodes to the same code point as kFffd but takes one byte instead of three, so the two fold
// alike while upper-casing changes only this one.
const std::string kBad = "\xFC";                  // a Latin-1 u-umlaut: a bad byte
const std::string kEAcute = "\xC3\xA9";           // U+00E9
const std::string kCapEAcute = "\xC3\x89";        // U+00C9
const std::string kNbsp = "\xC2\xA0";             // U+00A0, white space
const std::string kEmDash = "\xE2\x80\x94";       // U+2014, punctuation

using memory = std::vector<std::pair<std::string, std::string>>;

// The static local is built on the first call and lives until the program ends, so no message
// returned by withMemory outlasts its scrubber.
const scrubber& run() {
  static const scrubber d{"salt"};
  return d;
}

// Fills the memory directly instead of through note, so a case states its own keys and fakes. The
// matcher is still unbuilt on return; the first text call with content builds it.
msg withMemory(const memory& entries) {
  msg m(run(), {});
  for (const auto& [key, fake] : entries) m.repl.add(key, fake);
  return m;
}

// Takes a new message for each call, so neither keys nor a built matcher carry over from one case
// to the next.
std::string rewrite(const memory& entries, std::string_view t) {
  msg m = withMemory(entries);
  return tx(m).text(t);
}

// The input holds a bad byte, an escape sequence and all the separators: with no keys the text
// must come back byte for byte, the bad byte not turned into U+FFFD.
TEST(TextTest, EmptyMemoryLeavesTextAndBuildsNothing) {
  msg m = withMemory({});
  const std::string t = "SMITH " + kBad + " \\F\\ |^~&";
  EXPECT_EQ(tx(m).text(t), t);
  EXPECT_FALSE(m.matcherBuilt);
}

// Keys must be in the memory before the first non-empty field, because that call fixes the key set
// until open starts another message.
TEST(TextTest, PatternIsBuiltOnceByTheFirstFieldWithContent) {
  msg m = withMemory({{"SMITH", "BAKER"}});
  EXPECT_EQ(tx(m).text(""), "");
  EXPECT_FALSE(m.matcherBuilt);
  EXPECT_EQ(tx(m).text("smith"), "Baker");
  ASSERT_TRUE(m.matcherBuilt);
  EXPECT_EQ(tx(m).text("SMITH"), "BAKER");
  // The next message builds its own key set.
  m.open({});
  EXPECT_FALSE(m.matcherBuilt);
  m.repl.add("JONES", "HALL");
  // "smith" stays as it is because open dropped the SMITH key along with the matcher.
  EXPECT_EQ(tx(m).text("smith jones"), "smith Hall");
}

// One text with the keys known to its message. The name is only printed on failure, and the chunk
// and firstPossible tests further down reuse the keys and the input.
struct textCase {
  const char* name;
  memory mem;
  std::string in;
  std::string want;
};

class TextCase : public ::testing::TestWithParam<textCase> {};

// In the left-neighbour case, "#12##34" first gives ZZZZ for "#12#". The "#34" that follows is
// then judged by the "#" before it in the input, which allows a match; judged by the Z just
// written it would be refused.
TEST_P(TextCase, Rewrites) {
  const textCase& c = GetParam();
  EXPECT_EQ(rewrite(c.mem, c.in), c.want) << c.name;
}

const memory kSmithJohn = {{"SMITH", "BAKER"}, {"JOHN", "PAUL"}};

// Must stay below the constants it uses, as objects in one file are initialised in order. Keys are
// tried by their length once metacharacters are escaped. "KKK...." has 7 bytes but 11 when
// escaped, so it beats three Kelvin signs at 9. Four Kelvin signs take 12 bytes and beat "KKKK X",
// so they win by folding, but no key equals the upper-cased "KKKK" and the text is copied.
const std::vector<textCase> kScanCases = {
        textCase{"whole field", kSmithJohn, "SMITH", "BAKER"},
        textCase{"start and end", kSmithJohn, "smith saw SMITH", "Baker saw BAKER"},
        textCase{"boundary not consumed", kSmithJohn, "SMITH JOHN", "BAKER PAUL"},
        textCase{"comma between", kSmithJohn, "SMITH,JOHN", "BAKER,PAUL"},
        textCase{"inside words", kSmithJohn, "SMITHSON JOHNS XSMITH", "SMITHSON JOHNS XSMITH"},
        textCase{"separators are characters", kSmithJohn, "A^SMITH~JOHN&X\\SMITH\\|JOHN",
                 "A^BAKER~PAUL&X\\BAKER\\|PAUL"},
        textCase{"double name whole", {{"MARY ANN", "LISA"}, {"MARY", "KAREN"}}, "MARY ANN.",
                 "LISA."},
        textCase{"double name cut short", {{"MARY ANN", "LISA"}, {"MARY", "KAREN"}},
                 "MARY ANNETTE", "KAREN ANNETTE"},
        textCase{"rejected start consumes one character", {{"ABC DEF", "ONE"}, {"DEF", "TWO"}},
                 "XABC DEF", "XABC TWO"},
        textCase{"non-word key after a letter", {{"#1234", "#9999"}}, "A#1234 ", "A#1234 "},
        textCase{"non-word key after a space", {{"#1234", "#9999"}}, " #1234 #1234", " #9999 #9999"},
        textCase{"left neighbour read from the input", {{"#12#", "ZZZZ"}, {"#34", "#99"}},
                 "#12##34", "ZZZZ#99"},
        textCase{"capitalised words", {{"MARY ANN", "lisa  marie"}}, "Mary Ann, mARY aNN",
                 "Lisa Marie, Lisa Marie"},
        textCase{"capitals", {{"MARY ANN", "lisa  marie"}}, "MARY ANN", "LISA  MARIE"},
        textCase{"no letters gives capitals", {{"#1234", "ab12"}}, "#1234", "AB12"},
        textCase{"metacharacter is literal", {{"12.34", "56.78"}}, "12X34 12.34", "12X34 56.78"},
        textCase{"plus is literal", {{"A+B", "C"}}, "AAB AB A+B", "AAB AB C"},
        textCase{"all metacharacters", {{"\\.+*?()|[]{}^$", "X"}}, "(\\.+*?()|[]{}^$)",
                 "(X)"},
        textCase{"Kelvin sign copied, scan goes on", {{"KATE", "BETTY"}}, kKelvin + "ate kate",
                 kKelvin + "ate Betty"},
        textCase{"Kelvin key, ASCII text copied", {{kKelvin + "ATE", "BETTY"}},
                 "KATE " + kKelvin + "ATE", "KATE BETTY"},
        textCase{"long s upper-cases to a key", {{"SAM", "PAUL"}}, kLongS + "am", "Paul"},
        textCase{"sharp s", {{"STRA" + kSharpS + "E", "OAK"}},
                 "Stra" + kSharpS + "e STRA" + kCapSharpS + "E",
                 "Oak STRA" + kCapSharpS + "E"},
        textCase{"non-ASCII case", {{kCapEAcute + "MILE", "LISA"}}, kEAcute + "mile",
                 "Lisa"},
        textCase{"escaped length beats byte length",
                 {{kKelvin + kKelvin + kKelvin, "ONE"}, {"KKK....", "TWO"}}, "kkk.... ",
                 "Two "},
        textCase{"escaped length beats character count",
                 {{kKelvin + kKelvin + kKelvin + kKelvin, "ONE"}, {"KKKK X", "TWO"}},
                 "KKKK X", "KKKK X"},
        textCase{"combining mark in key", {{"JOSE" + kAcute, "PAUL"}}, "Jose" + kAcute + " came",
                 "Paul came"},
        textCase{"mark after key", {{"JOSE", "PAUL"}}, "Jose" + kAcute, "Jose" + kAcute},
        textCase{"no normalisation", {{"JOS" + kCapEAcute, "PAUL"}}, "Jose" + kAcute,
                 "Jose" + kAcute}};

INSTANTIATE_TEST_SUITE_P(Scan, TextCase, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<textCase>& i) {
                           // GoogleTest allows only ASCII letters, digits and underscores in these
                           // names, and the case names contain spaces, so the index is used.
                           return std::to_string(i.index);
                         });

// The neighbour is one character, a byte that does not decode, or, on the right side only, nothing
// at all.
struct edgeCase {
  std::string neighbour;
  bool replaced;
};

class TextLeftEdge : public ::testing::TestWithParam<edgeCase> {};

// The full stop after SMITH always permits the right edge, so only the neighbour can decide the
// result.
TEST_P(TextLeftEdge, DecidesByTheCharacterBefore) {
  const edgeCase& c = GetParam();
  const std::string in = c.neighbour + "SMITH.";
  EXPECT_EQ(rewrite(kSmithJohn, in), c.replaced ? c.neighbour + "BAKER." : in);
}

// The left edge refuses word characters, which include marks, decimal digits, the underscore and
// U+FFFD. The half, the superscript two and the Roman numeral are numbers but not word characters,
// so they let the match through here.
INSTANTIATE_TEST_SUITE_P(
    Scan, TextLeftEdge,
    ::testing::Values(edgeCase{"x", false}, edgeCase{kEAcute, false}, edgeCase{kAcute, false},
                      edgeCase{"7", false}, edgeCase{kArabicThree, false}, edgeCase{"_", false},
                      edgeCase{kFffd, false}, edgeCase{kBad, false}, edgeCase{" ", true},
                      edgeCase{"\t", true}, edgeCase{kNbsp, true}, edgeCase{".", true},
                      edgeCase{"(", true}, edgeCase{kEmDash, true}, edgeCase{"|", true},
                      edgeCase{"^", true}, edgeCase{"~", true}, edgeCase{"\\", true},
                      edgeCase{"&", true}, edgeCase{kHalf, true}, edgeCase{kSup2, true},
                      edgeCase{kRomanOne, true}));

// A suite of its own because the two edges follow different rules: on this side a number of any
// kind blocks the match, so kHalf, kSup2 and kRomanOne change from true to false.
class TextRightEdge : public ::testing::TestWithParam<edgeCase> {};

TEST_P(TextRightEdge, DecidesByTheCharacterAfter) {
  const edgeCase& c = GetParam();
  const std::string in = " SMITH" + c.neighbour;
  EXPECT_EQ(rewrite(kSmithJohn, in), c.replaced ? " BAKER" + c.neighbour : in);
}

// "\xC3" is a lead byte with nothing after it, so it decodes as U+FFFD and blocks like any bad
// byte. The empty neighbour stands for the end of the text, which is a valid edge.
INSTANTIATE_TEST_SUITE_P(
    Scan, TextRightEdge,
    ::testing::Values(edgeCase{"S", false}, edgeCase{kEAcute, false}, edgeCase{kAcute, false},
                      edgeCase{"1", false}, edgeCase{kArabicThree, false}, edgeCase{kSup2, false},
                      edgeCase{kHalf, false}, edgeCase{kRomanOne, false}, edgeCase{"_", false},
                      edgeCase{kFffd, false}, edgeCase{kBad, false}, edgeCase{"\xC3", false},
                      edgeCase{"", true}, edgeCase{" ", true}, edgeCase{kNbsp, true},
                      edgeCase{".", true}, edgeCase{kEmDash, true}, edgeCase{"|", true},
                      edgeCase{"^", true}, edgeCase{"~", true}, edgeCase{"\\", true},
                      edgeCase{"&", true}));

// Here the key goes in through note, which stores it upper-cased with the bad byte turned into
// U+FFFD. The text still holds the raw byte, so the match depends on both sides decoding alike.
TEST(TextTest, Latin1NameRecordedFromTheNameFieldIsFound) {
  msg m = withMemory({});
  m.note("M" + kBad + "ller", "Baker", 3);
  ASSERT_EQ(m.repl.find("M" + kFffd + "LLER").has_value(), 1u);
  // The bad byte decodes as U+FFFD and the key holds a real U+FFFD: they fold alike.
  EXPECT_EQ(tx(m).text("Dr. M" + kBad + "ller called"), "Dr. Baker called");
  // A bad byte never counts as upper-case.
  EXPECT_EQ(tx(m).text("M" + kBad + "LLER"), "Baker");
  // A real U+FFFD upper-cases to itself, so this text counts as all capitals and the fake is
  // written in capitals.
  EXPECT_EQ(tx(m).text("M" + kFffd + "LLER"), "BAKER");
  // Three near misses: letters follow the name, a letter comes before it, and a real É stands
  // where the key has U+FFFD.
  const std::string kept = "M" + kBad + "llerin xM" + kBad + "ller M" + kCapEAcute + "LLER";
  EXPECT_EQ(tx(m).text(kept), kept);
}

// Each input is about a megabyte and aims at a different load: a match at every word, then three
// texts in which nothing may be replaced.
TEST(TextTest, MegabyteFields) {
  // Both repeated pieces are 6 bytes long, so 174762 repeats give 1048572 bytes, just under a
  // megabyte.
  constexpr std::size_t kReps = (1 << 20) / 6;
  std::string in, want;
  for (std::size_t i = 0; i < kReps; ++i) {
    in += i % 2 ? "smith " : "SMITH|";
    want += i % 2 ? "Baker " : "BAKER|";
  }
  EXPECT_EQ(rewrite(kSmithJohn, in), want);

  // Each letter could begin SMITH, but none leads to a match, so the scan has to get through one
  // unbroken word.
  const std::string word(1 << 20, 's');
  EXPECT_EQ(rewrite(kSmithJohn, word), word);
  std::string bad;
  // A bad byte counts as a word character, so every SMITH here is refused at its left edge.
  for (std::size_t i = 0; i < kReps; ++i) bad += kBad + "SMITH";
  EXPECT_EQ(rewrite(kSmithJohn, bad), bad);
  // "#" is not a word character, so a key may start at every position, and "###5" agrees for three
  // characters before it fails.
  const std::string punct(1 << 20, '#');
  EXPECT_EQ(rewrite({{"#1234", "#9999"}, {"###5", "X"}}, punct), punct);
}

// The short key A is a prefix of the long one, so the long one has to be tried first, and A must
// still be found as a word of its own.
TEST(TextTest, MegabyteKey) {
  const std::string key(1 << 20, 'A');
  msg m = withMemory({{key, "BAKER"}, {"A", "B"}});
  EXPECT_EQ(tx(m).text(std::string(1 << 20, 'a') + " a"), "Baker B");
  // One letter more than the key: the key fits the first 1048576 letters, but a letter follows, so
  // it is refused, and A is refused everywhere for the same reason.
  const std::string longer(1 + (1 << 20), 'a');
  EXPECT_EQ(tx(m).text(longer), longer);
}

TEST(TextTest, ThousandsOfKeys) {
  // Keys that share prefixes and keys that begin with a non-ASCII letter.
  memory mem;
  std::string in, want;
  for (int i = 0; i < 4000; ++i) {
    const std::string n = std::to_string(i);
    const std::string key = (i % 2 ? "P" : kCapEAcute) + n;
    // "F" and digits look the same in capitals and as a capitalised word, so the expected text
    // does not depend on the case of the input.
    mem.emplace_back(key, "F" + n);
    if (i % 7 == 0) {
      in += (i % 2 ? "p" : kEAcute) + n + ", ";
      want += "F" + n + ", ";
    }
    // For i = 22 the text has É220x. É220 is a key too, but x follows it; the shorter É22 is
    // followed by 0. Neither may match.
    if (i % 11 == 0) {  // an unknown continuation and an embedded occurrence
      in += key + "0x x" + key + " ";
      want += key + "0x x" + key + " ";
    }
  }
  EXPECT_EQ(rewrite(mem, in), want);
}

// --- The matcher on its own ----------------------------------------------------------

std::vector<textMatcher::entry> entriesOf(const memory& mem) {
  std::vector<textMatcher::entry> e;
  // Keeps the order of the memory, so the entry number in an occurrence is the position of the key
  // in the test's own list.
  for (const auto& [key, fake] : mem) e.push_back({key, fake});
  return e;
}

std::vector<textMatcher::occurrence> occurrencesOf(textMatcher& mt, std::string_view t) {
  std::vector<textMatcher::occurrence> all;
  // scan sets the text and next then hands out occurrences from left to right until it returns
  // false, so scan has to come first.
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
  // Dropping 0 to 6 leading bytes shifts the keys against the chunk ends. With 2 dropped, the
  // piece begins with the second byte of é, a lone continuation byte.
  for (int i = 0; i < 40; ++i) long_text += unit.substr(i % 7) + unit;
  std::vector<std::pair<memory, std::string>> cases;
  for (const textCase& c : kScanCases) cases.emplace_back(c.mem, c.in);
  cases.emplace_back(mem, long_text);

  textMatcher whole;
  std::vector<textMatcher> chunked;
  // Neighbouring sizes such as 129, 130 and 131 move the chunk ends in small steps, while 1 gives
  // the smallest chunk.
  for (std::size_t chunk : {1, 129, 130, 131, 137, 200, 333}) chunked.emplace_back(chunk);
  for (const auto& [m, text] : cases) {
    const auto entries = entriesOf(m);
    whole.build(entries);
    const auto want = occurrencesOf(whole, text);
    // The same matchers serve all cases, so a key left over from an earlier build would also show
    // up here as a difference.
    for (textMatcher& mt : chunked) {
      mt.build(entries);
      EXPECT_EQ(occurrencesOf(mt, text), want) << text.substr(0, 60);
    }
  }
}

// The quick test before a scan may only ever say too much: it must come at or
// before the first occurrence, and a scan from it must find every occurrence.
TEST(TextMatcher, FirstPossibleComesNoLaterThanAnOccurrence) {
  std::vector<std::pair<memory, std::string>> cases;
  for (const textCase& c : kScanCases) cases.emplace_back(c.mem, c.in);
  // Keys with a character beyond ASCII in first, middle or last place, and the single letter K,
  // which the Kelvin sign also folds to.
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
    // Without an occurrence any answer is allowed, since a needless scan costs time but changes no
    // result.
    if (want.empty()) continue;
    ASSERT_NE(from, std::string_view::npos) << text;
    EXPECT_LE(from, want.front().start) << text;
    std::vector<textMatcher::occurrence> got;
    // Starting later must not shift positions: they still count from the start of the text, or got
    // would differ from want.
    mt.scan(text, from);
    for (textMatcher::occurrence o; mt.next(o);) got.push_back(o);
    EXPECT_EQ(got, want) << text;
  }
}

// Several words share their first two characters with a key (DA, 20, 10, CO) and differ at the
// third, so a test of two characters would let them pass. In "xdavid" and "a1004217" the whole key
// is there, but a letter precedes it.
TEST(TextMatcher, FirstPossibleTurnsAwayFieldsWithoutAKeyStart) {
  const memory mem = {{"DAVID", "X"}, {"1004217", "Y"}, {"208-68-4694", "Z"}, {"COLUMBUS", "W"}};
  textMatcher mt;
  mt.build(entriesOf(mem));
  for (const std::string_view t : {"1|DA|PCN^Penicillin|MO|RASH", "20240115062937", "T02|20240115062937",
                              "3W^312^A^GENERAL HOSPITAL", "xdavid a1004217 DAWN 1040 CORD"})
    EXPECT_EQ(mt.firstPossible(t), std::string_view::npos) << t;
  // The C of Columbus is at byte 13; the 1 of 1800 at byte 7 is passed over because 18 does not
  // begin a key.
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
  // Offsets count bytes: the Kelvin sign takes 3, so "ate" after it ends 6 bytes on and the next
  // word starts at 18. The long s takes 2, which puts s1 at 25 and s2 at 30.
  const std::size_t k1 = 11, k2 = k1 + 7, s1 = k2 + 7, s2 = s1 + 5;
  EXPECT_EQ(occurrencesOf(mt, t), (std::vector<occ>{{0, 5, 0}, {6, 10, 1}, {k1, k1 + 6, 2},
                                                    {k2, k2 + 6, 2}, {s1, s1 + 4, 3},
                                                    {s2, s2 + 6, 0}}));
  EXPECT_EQ(mt.entries()[2].replacement, "TWO");

  // A key that the occurrence matches only through folding: no entry.
  const memory kelvin = {{kKelvin + "ATE", "TWO"}};
  mt.build(entriesOf(kelvin));
  // "Kate" upper-cases to KATE, which is not the Kelvin key. The occurrence is still reported,
  // with noEntry in place of an entry number.
  EXPECT_EQ(occurrencesOf(mt, "Kate"), (std::vector<occ>{{0, 4, none}}));
}

// Goes from 500 keys to one and then to none, so anything kept from a larger set would be found.
// KEY499 is the last key, which is why key500 does not count.
TEST(TextMatcher, ABuildForgetsTheKeysBefore) {
  textMatcher mt;
  memory many;
  for (int i = 0; i < 500; ++i) many.emplace_back("KEY" + std::to_string(i), "X");
  mt.build(entriesOf(many));
  EXPECT_EQ(occurrencesOf(mt, "key7 key499 key500").size(), 2u);
  const memory other = {{"OTHER", "Y"}};
  mt.build(entriesOf(other));
  // "other" begins at byte 12, after "key7 " and "key499 ", and is entry 0 of the new list.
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
  // The rule for the right edge, written out independently of the matcher; isWord is the rule for
  // the left edge.
  const auto boundary = [&](char32_t cp) {
    return cp != '_' && cp != kReplacement && !category(cp, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
  };
  std::vector<bool> keyFold(0x110000);  // folds of characters that upper-casing keeps
  // An upper-cased key can hold only characters that upper-casing leaves alone, so their folds are
  // the only ones a key can have.
  for (char32_t cp = 0; cp < 0x110000; ++cp)
    if (simpleUpper(cp) == cp) keyFold[simpleFold(cp)] = true;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    const char32_t f = simpleFold(cp);
    // Converted to a plain integer so that a failure can print it: C++20 deletes stream output of
    // char32_t.
    const auto at = static_cast<std::uint32_t>(cp);
    ASSERT_EQ(isWord(static_cast<std::int32_t>(cp)), isWord(static_cast<std::int32_t>(f))) << at;
    ASSERT_EQ(boundary(cp), boundary(f)) << at;
    // Example: the long s folds to s and upper-cases to S, which folds to s again, so the lookup
    // stays among the right keys. Folds that no key can have are skipped.
    if (keyFold[f]) {
      ASSERT_EQ(simpleFold(simpleUpper(cp)), f) << at;
    }
  }
}

}  // namespace
}  // namespace nimbrel
