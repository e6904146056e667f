// Telecom numbers scrambled, e-mail addresses replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrub/rules/rules.h"
#include "scrub/walk/message.h"
#include "base/split.h"
#include "support/engine.h"
#include "support/shapes.h"

namespace nimbrel {
namespace {

using namespace nimbrel::testing;
using pieces = std::vector<std::string_view>;

class Telecom : public ::testing::Test {
 protected:
  scrubber s{"pepper", false, false};
  msg m = msg(s, "MSH|^~\\&|");
};

TEST_F(Telecom, ScramblesNumberComponents) {
  const std::string in = "(555)867-5309^PRN^PH^^1^555^8675309^42^Call evenings 555";
  const std::string out = tx(m).phone(in);
  const pieces c = split(out, '^');
  const pieces o = split(in, '^');
  ASSERT_EQ(c.size(), 9u);
  for (std::size_t i : {0u, 5u, 6u, 7u}) EXPECT_TRUE(sameShape(c[i], o[i])) << c[i];
  EXPECT_NE(c[0], o[0]);
  EXPECT_NE(c[6], o[6]);
  for (std::size_t i : {1u, 2u, 3u, 4u, 8u}) EXPECT_EQ(c[i], o[i]) << i;
  // Each component draws from its own value: equal values, equal fakes.
  EXPECT_EQ(c[5], split(tx(m).phone("555"), '^')[0]);
  EXPECT_TRUE(m.repl.empty());
}

// Component 12, the unformatted telephone number, is the number again: scrambled
// as component 1 is (the same text gives the same fake); 9 to 11 stay.
TEST_F(Telecom, ScramblesTheUnformattedNumber) {
  const std::string in = "(540) 867 5309^PRS^CP^^1^540^8675309^^ask for Ann^x^12^(540) 867 5309^more";
  const std::string out = tx(m).phone(in);
  const pieces c = split(out, '^');
  const pieces o = split(in, '^');
  ASSERT_EQ(c.size(), 13u);
  EXPECT_TRUE(sameShape(c[11], o[11])) << c[11];
  EXPECT_NE(c[11], o[11]);
  EXPECT_EQ(c[11], c[0]);
  for (std::size_t i : {8u, 9u, 10u, 12u}) EXPECT_EQ(c[i], o[i]) << i;
}

TEST_F(Telecom, FakesEmailAddresses) {
  const std::string mail(split(tx(m).phone("^NET^Internet^Eve.Q@mail.example.org"), '^')[3]);
  EXPECT_TRUE(matches(mail, "user[0-9]{4}@example\\.com")) << mail;
  EXPECT_EQ(split(tx(m).phone("^NET^Internet^ EVE.Q@MAIL.EXAMPLE.ORG"), '^')[3], mail);
  EXPECT_EQ(tx(m).phone("^NET^X.400^https://clinic.example.org"), "^NET^X.400^https://clinic.example.org");
  EXPECT_EQ(tx(m).phone("a@b"), tx(m).scramble("phone", "a@b"));  // component 1 is a number, always scrambled
  EXPECT_EQ(tx(m).phone("^^^\"\""), "^^^\"\"");
}

// Under rules derived from the data types every component that can reach or
// name the person changes too: any text, extension prefix, speed dial code and
// shared identifier; the codes, the country code and the dates stay.
TEST_F(Telecom, DerivedTypesScrambleEveryIdentifyingComponent) {
  siteRules typed;
  typed.standardTypes = true;
  const ruleSet rules(typed);
  s.rules = &rules;
  const std::string in =
      "(540) 867 5309^PRS^CP^^1^540^8675309^12^ask for Ann^x9^77^(540) 867 5309^20200101^20301231^R^Y^SHR42^1";
  const std::string out = tx(m).phone(in);
  const pieces c = split(out, '^');
  const pieces o = split(in, '^');
  ASSERT_EQ(c.size(), o.size());
  for (std::size_t i : {0u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 16u}) {
    EXPECT_NE(c[i], o[i]) << i;
    EXPECT_TRUE(sameShape(c[i], o[i])) << c[i];
  }
  for (std::size_t i : {1u, 2u, 3u, 4u, 12u, 13u, 14u, 15u, 17u}) EXPECT_EQ(c[i], o[i]) << i;
}

}  // namespace
}  // namespace nimbrel
