// Whole-word replacement of recorded values in free text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scrub/walk/message.h"
#include "support/engine.h"
#include "support/text_cases.h"

namespace nimbrel {
namespace {

using namespace nimbrel::testing;

const scrubber& run() {
  static const scrubber d{"salt"};
  return d;
}

msg withMemory(const memory& entries) {
  msg m(run(), {});
  for (const auto& [key, fake] : entries) m.repl.add(key, fake);
  return m;
}

std::string rewrite(const memory& entries, std::string_view t) {
  msg m = withMemory(entries);
  return tx(m).text(t);
}

TEST(TextTest, EmptyMemoryLeavesTextAndBuildsNothing) {
  msg m = withMemory({});
  const std::string t = "SMITH " + kBad + " \\F\\ |^~&";
  EXPECT_EQ(tx(m).text(t), t);
  EXPECT_FALSE(m.matcherBuilt);
}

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
  EXPECT_EQ(tx(m).text("smith jones"), "smith Hall");
}

class TextCase : public ::testing::TestWithParam<textCase> {};

TEST_P(TextCase, Rewrites) {
  const textCase& c = GetParam();
  EXPECT_EQ(rewrite(c.mem, c.in), c.want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Scan, TextCase, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<textCase>& i) {
                           return std::to_string(i.index);
                         });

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
  ASSERT_EQ(m.repl.find("M" + kFffd + "LLER").has_value(), 1u);
  // The bad byte decodes as U+FFFD and the key holds a real U+FFFD: they fold alike.
  EXPECT_EQ(tx(m).text("Dr. M" + kBad + "ller called"), "Dr. Baker called");
  // A bad byte never counts as upper-case.
  EXPECT_EQ(tx(m).text("M" + kBad + "LLER"), "Baker");
  EXPECT_EQ(tx(m).text("M" + kFffd + "LLER"), "BAKER");
  const std::string kept = "M" + kBad + "llerin xM" + kBad + "ller M" + kCapEAcute + "LLER";
  EXPECT_EQ(tx(m).text(kept), kept);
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
  EXPECT_EQ(tx(m).text(std::string(1 << 20, 'a') + " a"), "Baker B");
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
