#include "scrub/keyed/wordlists.h"
#include "support/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel {
namespace {

using words = std::vector<std::string>;

// The drawn position selects the entry, so any change here changes every fake.
TEST(WordListsTest, HoldExactlyTheseEntriesInOrder) {
  EXPECT_EQ(lastNames(), (words{
      "SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "GARCIA", "MILLER", "DAVIS", "RODRIGUEZ", "MARTINEZ",
      "HERNANDEZ", "LOPEZ", "WILSON", "ANDERSON", "THOMAS", "TAYLOR", "MOORE", "JACKSON", "MARTIN", "LEE",
      "PEREZ", "THOMPSON", "WHITE", "HARRIS", "SANCHEZ", "CLARK", "RAMIREZ", "LEWIS", "ROBINSON", "WALKER",
      "YOUNG", "ALLEN", "KING", "WRIGHT", "SCOTT", "TORRES", "NGUYEN", "HILL", "FLORES", "ADAMS",
      "NELSON", "BAKER", "HALL", "RIVERA", "CAMPBELL", "MITCHELL", "CARTER", "ROBERTS", "TESTPATIENT", "DOE"}));
  EXPECT_EQ(firstNames(), (words{
      "JAMES", "MARY", "ROBERT", "PATRICIA", "JOHN", "JENNIFER", "MICHAEL", "LINDA", "DAVID", "ELIZABETH",
      "WILLIAM", "BARBARA", "RICHARD", "SUSAN", "JOSEPH", "JESSICA", "THOMAS", "SARAH", "CHARLES", "KAREN",
      "DANIEL", "LISA", "MATTHEW", "NANCY", "ANTHONY", "BETTY", "MARK", "SANDRA", "DONALD", "ASHLEY",
      "STEVEN", "KIMBERLY", "PAUL", "EMILY", "ANDREW", "DONNA", "JOSHUA", "MICHELLE", "KENNETH", "CAROL",
      "KEVIN", "AMANDA", "BRIAN", "MELISSA", "GEORGE", "DEBORAH", "TIMOTHY", "STEPHANIE"}));
  EXPECT_EQ(streetNames(), (words{
      "MAIN", "OAK", "PINE", "MAPLE", "CEDAR", "ELM", "WASHINGTON", "LAKE", "HILL", "PARK",
      "WALNUT", "SPRUCE", "RIDGE", "CHURCH", "MILL", "WILLOW", "HICKORY", "DOGWOOD", "MAGNOLIA", "BIRCH"}));
  EXPECT_EQ(streetTypes(), (words{"ST", "AVE", "RD", "DR", "LN", "CT", "BLVD", "WAY"}));
}

struct caseCase {
  const char* replaced;
  const char* fake;
  const char* want;
};

TEST(MatchCaseTest, FollowsTheReplacedText) {
  const caseCase cases[] = {
      // Nothing that upper-casing changes: capitals.
      {"SMITH", "BAKER", "BAKER"},
      {"O'NEIL", "BAKER", "BAKER"},
      {"123", "BAKER", "BAKER"},
      {"", "Baker", "BAKER"},
      {"M\xC3\x9CLLER", "baker", "BAKER"},                      // MÜLLER
      {"\xC3\x9F", "baker", "BAKER"},                            // ß has no simple upper-case form
      {"SMI\xEF\xBF\xBDTH", "baker", "BAKER"},                   // a real U+FFFD maps to itself
      {"SMITH", "\xC3\xA9lodie", "\xC3\x89LODIE"},               // élodie -> ÉLODIE
      {"SMITH", "  new  york ", "  NEW  YORK "},                 // capitals keep the fake's spacing
      // Anything else: capitalised words, single spaces.
      {"Smith", "BAKER", "Baker"},
      {"smith", "BAKER", "Baker"},
      {"sMITH", "BAKER", "Baker"},
      {"main st", "4821 OAK AVE", "4821 Oak Ave"},
      {"Smith", "  NEW   YORK  ", "New York"},
      {"Smith", "NEW\tYORK\xC2\xA0" "CITY", "New York City"},    // tab and no-break space
      {"Smith", " \t ", ""},
      {"Smith", "", ""},
      {"M\xC3\xBCller", "\xC3\x89LODIE DU PONT", "\xC3\x89lodie Du Pont"},
      {"Smith", "\xC7\x86" "EMAL", "\xC7\x84" "emal"},            // dz digraph: simple upper, not title case
      {"SM\xFFITH", "BAKER", "Baker"},                           // a bad byte never counts as upper-case
      {"Smith", "BA\xFFKER", "Ba\xEF\xBF\xBDker"},               // a bad byte in the fake becomes U+FFFD
  };
  for (const caseCase& c : cases) {
    EXPECT_EQ(matchCase(c.replaced, c.fake), c.want) << c.replaced << " / " << c.fake;
  }
}

// Fakes longer than the buffer that capitalised ASCII goes through: a word that
// begins a piece after white space that ended the one before gets its space
// there, a word across two pieces stays one word.
TEST(MatchCaseTest, LongFakesAcrossPieces) {
  for (std::size_t lead = 1; lead <= 130; ++lead) {
    const std::string fake = std::string(lead, 'A') + std::string(64, ' ') + std::string(70, 'B');
    const std::string want = "A" + std::string(lead - 1, 'a') + " B" + std::string(69, 'b');
    EXPECT_EQ(matchCase("Smith", fake), want) << lead;
  }
}

}  // namespace
}  // namespace nimbrel
