// Fake street lines and apartments, postal codes scrambled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrub/walk/message.h"
#include "base/split.h"
#include "support/engine.h"
#include "support/shapes.h"
#include "scrub/keyed/wordlists.h"

namespace nimbrel {
namespace {

using namespace nimbrel::testing;
using pieces = std::vector<std::string_view>;

class Addresses : public ::testing::Test {
 protected:
  scrubber s{"pepper", false, false};
  msg m = msg(s, "MSH|^~\\&|");
};

TEST_F(Addresses, ReplacesStreetApartmentAndPostalCode) {
  const std::string out = tx(m).addr("123 Main St^Apt 4^Springfield^IL^62704^USA");
  const pieces c = split(out, '^');
  ASSERT_EQ(c.size(), 6u);
  const pieces w = split(c[0], ' ');
  ASSERT_EQ(w.size(), 3u) << c[0];
  EXPECT_TRUE(matches(w[0], "[1-9][0-9]{2,3}")) << w[0];
  EXPECT_LE(std::stoi(std::string(w[0])), 9899);
  EXPECT_TRUE(inList(streetNames(), w[1]) && matches(w[1], "[A-Z][a-z]+")) << w[1];
  EXPECT_TRUE(inList(streetTypes(), w[2]) && matches(w[2], "[A-Z][a-z]+")) << w[2];
  EXPECT_TRUE(matches(c[1], "APT [1-9][0-9]{0,2}")) << c[1];
  EXPECT_LE(std::stoi(std::string(c[1].substr(4))), 400);
  EXPECT_EQ(c[2], "Springfield");
  EXPECT_EQ(c[3], "IL");
  EXPECT_TRUE(matches(c[4], "[0-9]{5}")) << c[4];
  EXPECT_EQ(c[5], "USA");
  EXPECT_TRUE(m.repl.empty());
}

TEST_F(Addresses, StreetLineFollowsCaseOnly) {
  const std::string mixed = tx(m).addr("123 Main St");
  EXPECT_EQ(tx(m).addr("123 MAIN ST"), upper(mixed));
  EXPECT_EQ(tx(m).addr("  123 main st "), mixed);
  EXPECT_TRUE(matches(tx(m).addr("12345"), "[0-9]+ [A-Z]+ [A-Z]+"));
  // The whole component, subcomponents included, is one street line.
  EXPECT_TRUE(matches(tx(m).addr("123 Main St&Main St&123"), "[0-9]+ [A-Z][a-z]+ [A-Z][a-z]+"));
  // Only the street line follows the replaced case; the apartment is always capitals.
  EXPECT_TRUE(matches(split(tx(m).addr("x^apt 4"), '^')[1], "APT [0-9]+"));
}

TEST_F(Addresses, ComponentHandling) {
  struct tc {
    const char* in;
    const char* want;  // regular expression over the result
  };
  const tc cases[] = {
      {"^^Springfield^IL", "\\^\\^Springfield\\^IL"},  // no postal-code step below 5 components
      {"^^^^62704-1234", "\\^\\^\\^\\^[0-9]{5}-[0-9]{4}"},
      {"^^^^K1A 0b1^CA", "\\^\\^\\^\\^[A-Z][0-9][A-Z] [0-9][a-z][0-9]\\^CA"},
      {"\"\"^\"\"^^^\"\"", "[0-9]+ [A-Z]+ [A-Z]+\\^APT [0-9]+\\^\\^\\^\"\""},  // nulls are values here
      {"^^^^^^^^", "\\^{8}"},
      {"123 Main St^^^^^USA^H", "[0-9]+ [A-Z][a-z]+ [A-Z][a-z]+\\^{5}USA\\^H"},
  };
  for (const tc& c : cases) EXPECT_TRUE(matches(tx(m).addr(c.in), c.want)) << c.in << " -> " << tx(m).addr(c.in);
}

}  // namespace
}  // namespace nimbrel
