// Whole-word replacement of recorded values in free text.
#include "scrub/matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hl7/scrubber.h"

namespace nimbrel {
namespace {

// Characters spelled out once: a hex escape would swallow a following letter.
const std::string kKelvin = "\xE2\x84\xAA";       // U+212A, folds to k
const std::string kLongS = "\xC5\xBF";            // U+017F, folds to s, upper-cases to S
const std::string kSharpS = "\xC3\x9F";           // U+00DF
const std::string kCapSharpS = "\xE1\xBA\x9E";    // U+1E9E, folds to U+00DF
const std::string kAcute = "\xCC\x81";            // U+0301, a mark
const std::string kArabicThree = "\xD9\xA3";      // U+0663, Nd
const std::string kSup2 = "\xC2\xB2";             // U+00B2, No
const std::string kHalf = "\xC2\xBD";             // U+00BD, No
const std::string kRomanOne = "\xE2\x85\xA0";     // U+2160, Nl
const std::string kFffd = "\xEF\xBF\xBD";         // U+FFFD itself
const std::string kBad = "\xFC";                  // a Latin-1 u-umlaut: a bad byte
const std::string kEAcute = "\xC3\xA9";           // U+00E9
const std::string kCapEAcute = "\xC3\x89";        // U+00C9
const std::string kNbsp = "\xC2\xA0";             // U+00A0, white space
const std::string kEmDash = "\xE2\x80\x94";       // U+2014, punctuation

using memory = std::vector<std::pair<std::string, std::string>>;

const scrubber& run() {
  static const scrubber d{"salt"};
  return d;
}

msg withMemory(const memory& entries) {
  msg m = run().newMsg({});
  for (const auto& [key, fake] : entries) m.repl.emplace(key, fake);
  return m;
}

std::string rewrite(const memory& entries, std::string_view t) {
  msg m = withMemory(entries);
  return m.text(t);
}

TEST(TextTest, EmptyMemoryLeavesTextAndBuildsNothing) {
  msg m = withMemory({});
  const std::string t = "SMITH " + kBad + " \\F\\ |^~&";
  EXPECT_EQ(m.text(t), t);
  EXPECT_EQ(m.re, nullptr);
}

TEST(TextTest, PatternIsBuiltOnceByTheFirstFieldWithContent) {
  msg m = withMemory({{"SMITH", "BAKER"}});
  EXPECT_EQ(m.text(""), "");
  EXPECT_EQ(m.re, nullptr);
  EXPECT_EQ(m.text("smith"), "Baker");
  const auto built = m.re;
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(m.text("SMITH"), "BAKER");
  EXPECT_EQ(m.re, built);
}

struct textCase {
  const char* name;
  memory mem;
  std::string in;
  std::string want;
};

class TextCase : public ::testing::TestWithParam<textCase> {};

TEST_P(TextCase, Rewrites) {
  const textCase& c = GetParam();
  EXPECT_EQ(rewrite(c.mem, c.in), c.want) << c.name;
}

const memory kSmithJohn = {{"SMITH", "BAKER"}, {"JOHN", "PAUL"}};

INSTANTIATE_TEST_SUITE_P(
    Scan, TextCase,
    ::testing::Values(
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
                 "Jose" + kAcute}),
    [](const ::testing::TestParamInfo<textCase>& i) { return std::to_string(i.index); });

struct edgeCase {
  std::string neighbour;
  bool replaced;
};

class TextLeftEdge : public ::testing::TestWithParam<edgeCase> {};

TEST_P(TextLeftEdge, DecidesByTheCharacterBefore) {
  const edgeCase& c = GetParam();
  const std::string in = c.neighbour + "SMITH.";
  EXPECT_EQ(rewrite(kSmithJohn, in), c.replaced ? c.neighbour + "BAKER." : in);
}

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

class TextRightEdge : public ::testing::TestWithParam<edgeCase> {};

TEST_P(TextRightEdge, DecidesByTheCharacterAfter) {
  const edgeCase& c = GetParam();
  const std::string in = " SMITH" + c.neighbour;
  EXPECT_EQ(rewrite(kSmithJohn, in), c.replaced ? " BAKER" + c.neighbour : in);
}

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

TEST(TextTest, Latin1NameRecordedFromTheNameFieldIsFound) {
  msg m = withMemory({});
  m.note("M" + kBad + "ller", "Baker", 3);
  ASSERT_EQ(m.repl.count("M" + kFffd + "LLER"), 1u);
  // The bad byte decodes as U+FFFD and the key holds a real U+FFFD: they fold alike.
  EXPECT_EQ(m.text("Dr. M" + kBad + "ller called"), "Dr. Baker called");
  // A bad byte never counts as upper-case.
  EXPECT_EQ(m.text("M" + kBad + "LLER"), "Baker");
  EXPECT_EQ(m.text("M" + kFffd + "LLER"), "BAKER");
  const std::string kept = "M" + kBad + "llerin xM" + kBad + "ller M" + kCapEAcute + "LLER";
  EXPECT_EQ(m.text(kept), kept);
}

TEST(TextTest, MegabyteFields) {
  constexpr std::size_t kReps = (1 << 20) / 6;
  std::string in, want;
  for (std::size_t i = 0; i < kReps; ++i) {
    in += i % 2 ? "smith " : "SMITH|";
    want += i % 2 ? "Baker " : "BAKER|";
  }
  EXPECT_EQ(rewrite(kSmithJohn, in), want);

  const std::string word(1 << 20, 's');
  EXPECT_EQ(rewrite(kSmithJohn, word), word);
  std::string bad;
  for (std::size_t i = 0; i < kReps; ++i) bad += kBad + "SMITH";
  EXPECT_EQ(rewrite(kSmithJohn, bad), bad);
  const std::string punct(1 << 20, '#');
  EXPECT_EQ(rewrite({{"#1234", "#9999"}, {"###5", "X"}}, punct), punct);
}

TEST(TextTest, MegabyteKey) {
  const std::string key(1 << 20, 'A');
  msg m = withMemory({{key, "BAKER"}, {"A", "B"}});
  EXPECT_EQ(m.text(std::string(1 << 20, 'a') + " a"), "Baker B");
  const std::string longer(1 + (1 << 20), 'a');
  EXPECT_EQ(m.text(longer), longer);
}

TEST(TextTest, ThousandsOfKeys) {
  // Keys that share prefixes and keys that begin with a non-ASCII letter.
  memory mem;
  std::string in, want;
  for (int i = 0; i < 4000; ++i) {
    const std::string n = std::to_string(i);
    const std::string key = (i % 2 ? "P" : kCapEAcute) + n;
    mem.emplace_back(key, "F" + n);
    if (i % 7 == 0) {
      in += (i % 2 ? "p" : kEAcute) + n + ", ";
      want += "F" + n + ", ";
    }
    if (i % 11 == 0) {  // an unknown continuation and an embedded occurrence
      in += key + "0x x" + key + " ";
      want += key + "0x x" + key + " ";
    }
  }
  EXPECT_EQ(rewrite(mem, in), want);
}

}  // namespace
}  // namespace nimbrel
