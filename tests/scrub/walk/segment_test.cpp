#include <gtest/gtest.h>

#include "scrub/walk/message.h"
#include "support/engine.h"

namespace nimbrel {
namespace {

class Segment : public ::testing::Test {
 protected:
  scrubber s{"pepper", false, false};
  msg m = msg(s, "MSH|^~\\&|");
};

TEST_F(Segment, UnlistedAndShortSegmentsComeBackUnchanged) {
  for (const char* seg : {"EVN|A01|x\r", "pid|1|12345\r", "ZPI|12345\r", "PID|1|\r", "PID\r", "  \r\n"}) {
    EXPECT_EQ(tx(m).segment(seg, false), seg);
    EXPECT_EQ(tx(m).segment(seg, true), seg);
  }
}

TEST_F(Segment, LeadingAndTrailingRunsAreKept) {
  EXPECT_EQ(tx(m).segment("\xEF\xBB\xBF  PID|1|12345\r\n", false), "\xEF\xBB\xBF  PID|1|33009\r\n");
  // Spaces before the line ending belong to the last field.
  const std::string out = tx(m).segment("PID|1|12345  \r\n", false);
  EXPECT_EQ(out.substr(out.size() - 4), "  \r\n");
}

TEST_F(Segment, RepetitionsEmptyAndNull) {
  const std::string out = tx(m).segment("PID|1||12345~~\"\"~12345\r", false);
  EXPECT_EQ(out, "PID|1||33009~~\"\"~33009\r");
}

TEST_F(Segment, PassesSplitFreeTextFromTheRest) {
  const std::string obr = "OBR|1|12345||||||||||note 12345|||||A1234";
  const std::string first = tx(m).segment(obr, false);
  EXPECT_NE(first.substr(0, 12), obr.substr(0, 12));          // OBR-2 scrambled
  EXPECT_NE(first.find("note 12345"), std::string::npos);     // OBR-13 untouched in pass one
  EXPECT_EQ(tx(m).segment(obr, true).substr(0, 12), obr.substr(0, 12));  // pass two leaves OBR-2
}

TEST_F(Segment, ContinuationLineBelongsToItsField) {
  const std::string out = tx(m).segment("PID|1|12\r345\r", false);
  EXPECT_EQ(out.size(), 13u);
  EXPECT_EQ(out[4 + 2 + 2], '\r');  // the inner CR stays inside PID-2
}

class Flags : public ::testing::TestWithParam<std::pair<bool, bool>> {};

TEST_P(Flags, KeepAccAndProviders) {
  const auto [providers, keepAcc] = GetParam();
  const scrubber s{"pepper", providers, keepAcc};
  const struct {
    std::string seg;
    bool acc;  // false: a provider field
  } cases[] = {
      {"ORC|1|A1234|B1234|C1234", true},     {"OBR|1|A1234|B1234", true},
      {"OBR|1||||||||||||||||||A1234|B1234|C1234", true},
      {"TXA|1||||||||||||A1234|B1234", true},
      {"PD1||||123^SMITH", false},          {"PV1|1||||||123^SMITH|123^SMITH|123^SMITH", false},
      {"ORC|1||||||||||123^SMITH|123^SMITH|123^SMITH", false},
      {"OBR|1|||||||||||||||123^SMITH", false},
      {"TXA|1||||123^SMITH||||123^SMITH", false},
  };
  for (const auto& c : cases) {
    msg m = msg(s, "");
    const bool kept = c.acc ? keepAcc : !providers;
    EXPECT_EQ(tx(m).segment(c.seg, false) == c.seg, kept) << c.seg;
  }
}

INSTANTIATE_TEST_SUITE_P(All, Flags,
                         ::testing::Values(std::pair{false, false}, std::pair{true, false},
                                           std::pair{false, true}, std::pair{true, true}));

// A rewrite must never change how the output cuts into segments and fields: a
// reader downstream (or nimbrel itself, run again) would see a different message.
struct structureCase {
  const char* name;
  std::string salt;
  std::string in;
  std::string want;
};

std::string shown(std::string s) {
  std::replace(s.begin(), s.end(), '\r', '/');
  std::replace(s.begin(), s.end(), '\n', '$');
  return s;
}

// Same segments as the input, and each listed segment keeps its field count
// (fs is '|' in every fixture below).
void expectSameStructure(std::string_view in, std::string_view out) {
  const auto a = splitSegments(in);
  const auto b = splitSegments(out);
  ASSERT_EQ(a.size(), b.size()) << shown(std::string(out));
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_EQ(std::count(a[i].begin(), a[i].end(), '|'), std::count(b[i].begin(), b[i].end(), '|'));
}

TEST(Structure, RewritesNeverForgeASegmentOrSeparator) {
  const structureCase cases[] = {
      // Scrambling keeps the line break inside PID-3 and draws "MSH" for "ABC":
      // that line would open a message of its own. Only its first letter changes.
      {"scrambled value reads as a header", "s31875", "MSH|^~\\&|A|B\rPID|1||12\nABC^^^X||DOE^JOHN\r",
       "MSH|^~\\&|A|B\rPID|1||99\nmSH^^^X||ROBINSON^PAUL\r"},
      // Free text: the four-letter name at a line start becomes a three-letter one,
      // which with the "|" after it reads as a segment id.
      {"free-text replacement reads as a segment", "s29", "MSH|^~\\&|A\rPID|1||||XYZW^JOHN\rNTE|1||see\nXYZW|x\r",
       "MSH|^~\\&|A\rPID|1||||LEE^ANDREW\rNTE|1||see\nlEE|x\r"},
      // The encoding field runs into a line break: no line break becomes a
      // separator, so the name is one component and no line starts with a fake.
      {"encoding characters stop at the line end", "s26", "MSH|\r\n^~\\&|A\rPID|1||||\nABCD|\r",
       "MSH|\r\n^~\\&|A\rPID|1||||DOE|\r"},
      // The fake e-mail address is escaped wherever it holds a separator.
      {"e-mail with '.' as component separator", "e", "MSH|.~\\&|A\rPID|1||||||||||||.NET.X.john@host\r",
       "MSH|.~\\&|A\rPID|1||||||||||||.NET.X.user3032@example\\S\\com\r"},
      {"e-mail with '@' as subcomponent separator", "e",
       "MSH|^~\\@|A\rPID|1||||||||||||^NET^X^john@host~^NET^X^a.b@c.d\r",
       "MSH|^~\\@|A\rPID|1||||||||||||^NET^X^user3032\\T\\example.com~^NET^X^user0192\\T\\example.com\r"},
      {"e-mail with '.' as escape character", "e", "MSH|^~.&|A\rPID|1||||||||||||^NET^X^john@host\r",
       "MSH|^~.&|A\rPID|1||||||||||||^NET^X^user3032@example.E.com\r"},
      {"e-mail under ordinary separators is as before", "e", "MSH#^~\\&#A\rPID#1############^NET^X^john@host\r",
       "MSH#^~\\&#A\rPID#1############^NET^X^user3032@example.com\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = process(scrubber{c.salt, false, false}, c.in);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(shown(r.bytes), shown(c.want));
    if (c.in.find('#') == std::string::npos) expectSameStructure(c.in, r.bytes);
  }
}

}  // namespace
}  // namespace nimbrel
