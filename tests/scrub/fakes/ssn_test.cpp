// Social security numbers scrambled, first digit 9.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrub/walk/message.h"
#include "base/split.h"
#include "support/engine.h"
#include "support/shapes.h"

namespace nimbrel {
namespace {

using namespace nimbrel::testing;

class Ssn : public ::testing::Test {
 protected:
  scrubber s{"pepper", false, false};
  msg m = msg(s, "MSH|^~\\&|");
};

TEST_F(Ssn, KeepsFormAndBeginsWithNine) {
  struct tc {
    const char* in;
    const char* want;
  };
  const tc cases[] = {
      {"123-45-6789", "9[0-9]{2}-[0-9]{2}-[0-9]{4}"},
      {"123456789", "9[0-9]{8}"},
      {"ABC-DEF", "[A-Z]{3}-[A-Z]{3}"},
      {"\\X41\\123-45-6789", "\\\\X41\\\\9[0-9]{2}-[0-9]{2}-[0-9]{4}"},  // the escape sequence stays
      {"\\H\\12\\N\\34", "\\\\H\\\\9[0-9]\\\\N\\\\[0-9]{2}"},
      {"\\123", "\\\\123"},  // all inside an unfinished escape sequence
  };
  for (const tc& c : cases) {
    const std::string out = tx(m).ssn(c.in);
    EXPECT_TRUE(matches(out, c.want)) << c.in << " -> " << out;
  }
}

TEST_F(Ssn, ScramblesTheWholeRepetition) {
  const std::string out = tx(m).ssn("123-45-6789^abc^XYZ");
  EXPECT_TRUE(sameShape(out, "123-45-6789^abc^XYZ"));
  std::string want = tx(m).scramble("ssn", "123-45-6789^abc^XYZ");
  want[0] = '9';
  EXPECT_EQ(out, want);
  EXPECT_NE(split(out, '^')[2], "XYZ");
}

TEST_F(Ssn, RecordsValuesOfFourBytesOrMore) {
  const std::string nine = tx(m).ssn(" 123-45-6789 ");
  // Recorded trimmed, like its key, so no white space travels into free text.
  EXPECT_EQ(m.repl.find("123-45-6789").value(), nine.substr(1, 11));
  EXPECT_EQ(tx(m).ssn("123-45-6789"), nine.substr(1, 11));  // same seed, same draws
  m.note("123-45-6789", "other", 4);
  EXPECT_EQ(m.repl.find("123-45-6789").value(), nine.substr(1, 11));  // first record wins
  tx(m).ssn("123");
  EXPECT_EQ(m.repl.find("123").has_value(), 0u);
  tx(m).ssn("1234");
  EXPECT_EQ(m.repl.find("1234").has_value(), 1u);
}

TEST_F(Ssn, FirstDigitIgnoresEscapeCharacterAbove0x7F) {
  msg high = msg(s, "MSH|^~\x80&|");
  const std::string out = tx(high).ssn("\x80" "12");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.substr(0, 2), "\x80" "9");
}

}  // namespace
}  // namespace nimbrel
