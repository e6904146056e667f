// The character-class preserving scrambler and the identifier transformer.
#include <gtest/gtest.h>

#include <string>

#include "scrub/walk/message.h"
#include "support/engine.h"

namespace nimbrel {
namespace {

class Scramble : public ::testing::Test {
 protected:
  scrubber s{"pepper", false, false};
  msg m = msg(s, "MSH|^~\\&|");
};

TEST_F(Scramble, Vector) { EXPECT_EQ(tx(m).scramble("id", "12345"), "33009"); }

TEST_F(Scramble, KeepsClassesAndEverythingElse) {
  const std::string out = tx(m).scramble("misc", "Ab-9 \xC3\xA9z^Q&1");
  ASSERT_EQ(out.size(), 12u);
  const std::string in = "Ab-9 \xC3\xA9z^Q&1";
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char a = in[i], b = out[i];
    if (a >= 'A' && a <= 'Z') EXPECT_TRUE(b >= 'A' && b <= 'Z');
    else if (a >= 'a' && a <= 'z') EXPECT_TRUE(b >= 'a' && b <= 'z');
    else if (a >= '0' && a <= '9') EXPECT_TRUE(b >= '0' && b <= '9');
    else EXPECT_EQ(a, b) << i;
  }
  EXPECT_EQ(tx(m).scramble("id", ""), "");
}

TEST_F(Scramble, CaseAndWhiteSpaceShareDraws) {
  const std::string a = tx(m).scramble("id", "ab12");
  const std::string b = tx(m).scramble("id", "AB12 ");
  EXPECT_EQ(upper(a) + " ", b);
}

TEST_F(Scramble, EscapeSequencesStay) {
  const std::string out = tx(m).scramble("id", "ab\\X0D\\cd");
  EXPECT_EQ(out.substr(2, 5), "\\X0D\\");
  EXPECT_NE(out.substr(0, 2), "ab");
  EXPECT_EQ(tx(m).scramble("id", "ab\\cd9").substr(2), "\\cd9");  // unclosed: the rest stays
  msg high = msg(s, "MSH|^~\xC3&|");  // an escape byte of 0x80 or above is never recognised
  EXPECT_NE(tx(high).scramble("id", "\xC3xy").substr(1), "xy");
}

TEST_F(Scramble, SaltChangesEverything) {
  scrubber other{"salt2", false, false};
  msg m2 = msg(other, "");
  EXPECT_NE(tx(m).scramble("id", "1234567890"), tx(m2).scramble("id", "1234567890"));
}

TEST_F(Scramble, IdScramblesFirstComponentAndRecordsLongOnes) {
  EXPECT_EQ(tx(m).id("id", "12345^^GH^MR"), "33009^^GH^MR");
  EXPECT_EQ(m.repl.find("12345").value(), "33009");
  EXPECT_EQ(tx(m).id("id", "^^GH"), "^^GH");
  const std::string shortOne = tx(m).id("id", "123");
  EXPECT_NE(shortOne, "123");
  EXPECT_EQ(m.repl.find("123").has_value(), 0u);
  EXPECT_EQ(m.repl.size(), 1u);
}

}  // namespace
}  // namespace nimbrel
