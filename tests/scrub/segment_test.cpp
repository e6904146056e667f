#include <gtest/gtest.h>

#include "scrub/message.h"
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

}  // namespace
}  // namespace nimbrel
