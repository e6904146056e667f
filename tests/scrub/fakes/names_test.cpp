#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scrub/walk/message.h"
#include "support/engine.h"
#include "base/split.h"
#include "hl7/syntax.h"
#include "scrub/keyed/unicode.h"
#include "scrub/keyed/wordlists.h"

namespace nimbrel {
namespace {

std::string middle(std::string_view name) { return std::string(split(name, '^').at(2)); }

bool isCapitalised(std::string_view w) {
  return w.size() > 1 && w[0] >= 'A' && w[0] <= 'Z' && lower(w.substr(1)) == w.substr(1);
}

class NamesTest : public ::testing::Test {
 protected:
  scrubber s{"pepper", false, false};
  msg m = msg(s, "MSH|^~\\&|");
};

// Pins the generator: under "pepper", tag "last" draws position 13 for SMITH.
TEST_F(NamesTest, PickDrawsByTrimmedUpperCasedValue) {
  EXPECT_EQ(tx(m).pick(lastNames(), "last", "SMITH"), "ANDERSON");
  EXPECT_EQ(tx(m).pick(lastNames(), "last", "Smith"), "Anderson");
  EXPECT_EQ(tx(m).pick(lastNames(), "last", " smith "), "Anderson");
  EXPECT_EQ(m.repl.size(), 1u);
  EXPECT_EQ(m.repl.find("SMITH").value(), "ANDERSON");  // the first record wins
}

TEST_F(NamesTest, PickUsesTheFirstSubcomponentAlone) {
  const std::string berg = tx(m).pick(lastNames(), "last", "Berg");
  EXPECT_TRUE(inList(lastNames(), berg));
  EXPECT_EQ(tx(m).pick(lastNames(), "last", "Berg&van"), berg);
  EXPECT_EQ(tx(m).pick(lastNames(), "last", "Berg&van&der"), berg);
}

TEST_F(NamesTest, PickLeavesEmptyBlankAndNullValues) {
  for (const char* v : {"", "&van", "   ", "\t", "\xC2\xA0", "\"\"", "\"\"&van"}) {
    EXPECT_EQ(tx(m).pick(lastNames(), "last", v), v);
  }
  EXPECT_TRUE(m.repl.empty());
}

TEST_F(NamesTest, PickRecordsNamesOfThreeBytesOrMore) {
  EXPECT_TRUE(inList(lastNames(), tx(m).pick(lastNames(), "last", "Li")));
  EXPECT_EQ(m.repl.find("LI").has_value(), 0u);
  tx(m).pick(lastNames(), "last", " Lee ");
  EXPECT_EQ(m.repl.find("LEE").has_value(), 1u);
}

TEST_F(NamesTest, PickKeepsNonAsciiAndInvalidUtf8Names) {
  const std::string mueller = tx(m).pick(lastNames(), "last", "M\xC3\xBCller");
  EXPECT_TRUE(inList(lastNames(), mueller) && isCapitalised(mueller)) << mueller;
  const std::string upperMueller = tx(m).pick(lastNames(), "last", "M\xC3\x9CLLER");
  EXPECT_EQ(upperMueller, upper(mueller));  // same seed, capitals
  const std::string bad = tx(m).pick(lastNames(), "last", "SM\xFFTH");
  EXPECT_TRUE(inList(lastNames(), bad) && isCapitalised(bad)) << bad;
  EXPECT_EQ(m.repl.find("SM\xEF\xBF\xBDTH").has_value(), 1u);
}

TEST_F(NamesTest, XpnReplacesFamilyGivenAndMiddle) {
  const std::string out = tx(m).xpn("SMITH^JOHN^Q^JR^DR");
  const std::vector<std::string_view> c = split(out, '^');
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0], "ANDERSON");
  EXPECT_TRUE(inList(firstNames(), c[1]) && upper(c[1]) == c[1]) << c[1];
  ASSERT_EQ(c[2].size(), 1u);
  EXPECT_TRUE(c[2][0] >= 'A' && c[2][0] <= 'Z');
  EXPECT_EQ(c[3], "JR");
  EXPECT_EQ(c[4], "DR");
  EXPECT_EQ(m.repl.find("SMITH").has_value(), 1u);
  EXPECT_EQ(m.repl.find("JOHN").has_value(), 1u);
}

TEST_F(NamesTest, XpnMiddleInitialIsOneByte) {
  const std::string upperQ = middle(tx(m).xpn("X^Y^Q"));
  EXPECT_EQ(middle(tx(m).xpn("X^Y^q")), upperQ);  // always a capital, same draw
  for (const char* initial : {"Q", " ", "7", "\xFF"}) {
    const std::string letter = middle(tx(m).xpn(std::string("X^Y^") + initial));
    ASSERT_EQ(letter.size(), 1u) << initial;
    EXPECT_TRUE(letter[0] >= 'A' && letter[0] <= 'Z') << initial;
  }

  const std::string quincy = middle(tx(m).xpn("X^Y^Quincy"));
  EXPECT_TRUE(inList(firstNames(), quincy) && isCapitalised(quincy)) << quincy;
  // É is two bytes: a name, not an initial.
  const std::string e = middle(tx(m).xpn("X^Y^\xC3\x89"));
  EXPECT_TRUE(inList(firstNames(), e)) << e;
}

struct unchangedCase {
  const char* in;
  const char* note;
};

TEST_F(NamesTest, XpnLeavesWhatItDoesNotTreat) {
  // Each input holds only components that xpn leaves alone.
  const unchangedCase cases[] = {
      {"", "empty"},
      {"^", "empty family and given name"},
      {"^^^JR^DR", "only suffix and prefix"},
      {"\"\"^\"\"^\"\"", "HL7 nulls in every treated component"},
      {"&van^&^", "empty first subcomponents"},
      {"  ^\t^^^^^^^", "white space and extra separators"},
  };
  for (const unchangedCase& c : cases) EXPECT_EQ(tx(m).xpn(c.in), c.in) << c.note;
  EXPECT_TRUE(m.repl.empty());
}

TEST_F(NamesTest, XpnKeepsComponentCount) {
  EXPECT_EQ(tx(m).xpn("SMITH"), "ANDERSON");
  EXPECT_EQ(tx(m).xpn("Smith^^^^^"), "Anderson^^^^^");
  const std::string given(split(tx(m).xpn("^JOHN"), '^')[1]);
  EXPECT_EQ(tx(m).xpn("^JOHN"), "^" + given);
  EXPECT_EQ(tx(m).xpn("SMITH^JOHN^^III"), "ANDERSON^" + given + "^^III");
}

TEST_F(NamesTest, XpnFamilyNameRecordWinsOverGivenName) {
  const std::string out = tx(m).xpn("THOMAS^THOMAS");
  const std::vector<std::string_view> c = split(out, '^');
  EXPECT_TRUE(inList(lastNames(), c[0]));
  EXPECT_TRUE(inList(firstNames(), c[1]));
  EXPECT_EQ(m.repl.find("THOMAS").value(), c[0]);
}

TEST_F(NamesTest, XpnUsesTheMessageSeparators) {
  msg other = msg(s, "MSH#$%\\*#");
  std::string want = tx(m).xpn("SMITH^JOHN^Q^JR");
  std::replace(want.begin(), want.end(), '^', '$');
  EXPECT_EQ(tx(other).xpn("SMITH$JOHN$Q$JR"), want);
  EXPECT_EQ(tx(other).xpn("SMITH^JOHN"), tx(other).pick(lastNames(), "last", "SMITH^JOHN"));
}

TEST_F(NamesTest, SameNameSameFakeAcrossMessagesNotAcrossSalts) {
  msg again = msg(s, "MSH|^~\\&|");
  const scrubber salted{"salt", false, false};
  msg other = msg(salted, "MSH|^~\\&|");
  int differs = 0;
  for (const char* name : {"SMITH^JOHN", "GARCIA^MARIA", "NGUYEN^AN", "OKAFOR^CHIDI", "BERG^ANNA"}) {
    EXPECT_EQ(tx(m).xpn(name), tx(again).xpn(name));
    differs += tx(m).xpn(name) != tx(other).xpn(name);
  }
  EXPECT_GT(differs, 0);
}

TEST_F(NamesTest, XcnScramblesIdentifierAndTreatsTheRestAsName) {
  const std::string id = tx(m).scramble("prov", "12345");
  const std::string out = tx(m).xcn("12345^SMITH^JOHN^^^DR^MD");
  const std::vector<std::string_view> c = split(out, '^');
  ASSERT_EQ(c.size(), 7u);
  EXPECT_EQ(c[0], id);
  EXPECT_EQ(c[1], "ANDERSON");
  EXPECT_TRUE(inList(firstNames(), c[2]));
  EXPECT_EQ(c[3], "");
  EXPECT_EQ(c[5], "DR");
  EXPECT_EQ(c[6], "MD");
  EXPECT_EQ(m.repl.find("12345").has_value(), 0u);  // identifiers of staff are not recorded

  EXPECT_EQ(tx(m).xcn("12345"), id);
  EXPECT_EQ(tx(m).xcn("12345^"), id + "^");
  EXPECT_EQ(tx(m).xcn("^SMITH"), "^ANDERSON");
  EXPECT_EQ(tx(m).xcn("^\"\"^\"\""), "^\"\"^\"\"");
}

TEST_F(NamesTest, NdlTreatsSubcomponentsOfTheFirstComponent) {
  const std::string id = tx(m).scramble("prov", "1234");
  const std::string out = tx(m).ndl("1234&SMITH&JOHN&Q^20240101^20240102^ROOM1");
  const std::vector<std::string_view> c = split(out, '^');
  ASSERT_EQ(c.size(), 4u);
  const std::vector<std::string_view> sc = split(c[0], '&');
  ASSERT_EQ(sc.size(), 4u);
  EXPECT_EQ(sc[0], id);
  EXPECT_EQ(sc[1], "ANDERSON");
  EXPECT_TRUE(inList(firstNames(), sc[2]));
  EXPECT_EQ(sc[3], "Q");
  EXPECT_EQ(c[1], "20240101");
  EXPECT_EQ(c[2], "20240102");
  EXPECT_EQ(c[3], "ROOM1");
  EXPECT_EQ(m.repl.find("1234").has_value(), 0u);

  EXPECT_EQ(tx(m).ndl("1234"), id);
  EXPECT_EQ(tx(m).ndl("&SMITH"), "&ANDERSON");
  EXPECT_EQ(tx(m).ndl("&&\"\"&Q^SMITH"), "&&\"\"&Q^SMITH");
  EXPECT_EQ(tx(m).ndl("^SMITH&JOHN"), "^SMITH&JOHN");
}

}  // namespace
}  // namespace nimbrel
