/*
 * Tests the address, phone, ssn and date transformers one field value at a time. A test passes a
 * value to tx(m) and compares the result with a regular expression, with the input's character
 * classes or, for some dates, with pinned text. Output follows from the fixed "pepper" key and the
 * value, so repeated calls agree and can be compared with one another. What outlasts a call is
 * m.repl, the record of replaced values: ssn fills it, while the address, phone and pinned date
 * tests expect it to stay empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "scrub/message.h"
#include "support/engine.h"
#include "base/split.h"
#include "hl7/syntax.h"
#include "scrub/unicode.h"
#include "scrub/wordlists.h"

namespace nimbrel {
namespace {

using pieces = std::vector<std::string_view>;

// regex_match must cover the whole string, so a pattern such as [0-9]{5} also fixes the length.
bool matches(std::string_view s, const char* re) { return std::regex_match(std::string(s), std::regex(re)); }

// Same length, and every byte that is not an ASCII letter or digit in place.
bool sameShape(std::string_view a, std::string_view b) {
  auto cls = [](char c) {
    if (c >= '0' && c <= '9') return '9';
    if (c >= 'A' && c <= 'Z') return 'A';
    if (c >= 'a' && c <= 'z') return 'a';
    return c;
  };
  // The size test has to come first: this form of std::equal reads as many bytes from b as a
  // holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return cls(x) == cls(y); });
}

// Days from one YYYYMMDD date to another.
int daysBetween(std::string_view from, std::string_view to) {
  // Needs eight leading digits, because stoi throws when it finds no number. Anything after them
  // is ignored.
  auto read = [](std::string_view s) {
    const int y = std::stoi(std::string(s.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(4, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(6, 2))));
    return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
  };
  // Negative when the second date is earlier: 20240229 to 20230525 gives -280.
  return static_cast<int>((read(to) - read(from)).count());
}

class FakesTest : public ::testing::Test {
 protected:
  // Declared before m, which is built from it; members are initialised in declaration order. A new
  // fixture is made for each test, so m.repl starts empty.
  scrubber s{"pepper", false, false};
  msg m = msg(s, "MSH|^~\\&|");
};

TEST_F(FakesTest, AddrReplacesStreetApartmentAndPostalCode) {
  const std::string out = tx(m).addr("123 Main St^Apt 4^Springfield^IL^62704^USA");
  // The pieces are views into out, so out must be a named string that outlives them.
  const pieces c = split(out, '^');
  ASSERT_EQ(c.size(), 6u);
  const pieces w = split(c[0], ' ');
  ASSERT_EQ(w.size(), 3u) << c[0];
  EXPECT_TRUE(matches(w[0], "[1-9][0-9]{2,3}")) << w[0];
  // The pattern alone would allow up to 9999; together the two checks give house numbers from 100
  // to 9899.
  EXPECT_LE(std::stoi(std::string(w[0])), 9899);
  EXPECT_TRUE(inList(streetNames(), w[1]) && matches(w[1], "[A-Z][a-z]+")) << w[1];
  EXPECT_TRUE(inList(streetTypes(), w[2]) && matches(w[2], "[A-Z][a-z]+")) << w[2];
  EXPECT_TRUE(matches(c[1], "APT [1-9][0-9]{0,2}")) << c[1];
  // substr(4) skips "APT ", leaving a number from 1 to 400.
  EXPECT_LE(std::stoi(std::string(c[1].substr(4))), 400);
  EXPECT_EQ(c[2], "Springfield");
  EXPECT_EQ(c[3], "IL");
  EXPECT_TRUE(matches(c[4], "[0-9]{5}")) << c[4];
  EXPECT_EQ(c[5], "USA");
  EXPECT_TRUE(m.repl.empty());
}

// The three spellings share one set of draws, so neither case nor outer spaces affect the seed.
// Capitals give capitals, lower case gives capitalised words, and a line without letters comes out
// in capitals. Outer spaces are dropped.
TEST_F(FakesTest, AddrStreetLineFollowsCaseOnly) {
  const std::string mixed = tx(m).addr("123 Main St");
  EXPECT_EQ(tx(m).addr("123 MAIN ST"), upper(mixed));
  EXPECT_EQ(tx(m).addr("  123 main st "), mixed);
  EXPECT_TRUE(matches(tx(m).addr("12345"), "[0-9]+ [A-Z]+ [A-Z]+"));
  // The whole component, subcomponents included, is one street line.
  EXPECT_TRUE(matches(tx(m).addr("123 Main St&Main St&123"), "[0-9]+ [A-Z][a-z]+ [A-Z][a-z]+"));
  // Only the street line follows the replaced case; the apartment is always capitals.
  EXPECT_TRUE(matches(split(tx(m).addr("x^apt 4"), '^')[1], "APT [0-9]+"));
}

TEST_F(FakesTest, AddrComponentHandling) {
  struct tc {
    const char* in;
    const char* want;  // regular expression over the result
  };
  // Empty components stay empty, so no address part is invented. A postal code keeps the class and
  // case of each character: the small b in "K1A 0b1" becomes another small letter, and "" there
  // has nothing to change.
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

TEST_F(FakesTest, PhoneScramblesNumberComponents) {
  const std::string in = "(555)867-5309^PRN^PH^^1^555^8675309^42^Call evenings 555";
  const std::string out = tx(m).phone(in);
  const pieces c = split(out, '^');
  const pieces o = split(in, '^');
  ASSERT_EQ(c.size(), 9u);
  // Zero-based indexes of components 1, 6, 7 and 8. The rest must stay, including the last one,
  // although it repeats 555.
  for (std::size_t i : {0u, 5u, 6u, 7u}) EXPECT_TRUE(sameShape(c[i], o[i])) << c[i];
  // Inequality is asked of the long numbers alone; a short one such as 42 can draw itself.
  EXPECT_NE(c[0], o[0]);
  EXPECT_NE(c[6], o[6]);
  for (std::size_t i : {1u, 2u, 3u, 4u, 8u}) EXPECT_EQ(c[i], o[i]) << i;
  // Each component draws from its own value: equal values, equal fakes.
  EXPECT_EQ(c[5], split(tx(m).phone("555"), '^')[0]);
  EXPECT_TRUE(m.repl.empty());
}

TEST_F(FakesTest, PhoneFakesEmailAddresses) {
  // Copied into a string because the view points into a temporary that is gone after this
  // statement.
  const std::string mail(split(tx(m).phone("^NET^Internet^Eve.Q@mail.example.org"), '^')[3]);
  EXPECT_TRUE(matches(mail, "user[0-9]{4}@example\\.com")) << mail;
  // Case and the leading space do not alter the seed, so both spellings of one mailbox get the
  // same fake. Component 4 without an @ is left as it is.
  EXPECT_EQ(split(tx(m).phone("^NET^Internet^ EVE.Q@MAIL.EXAMPLE.ORG"), '^')[3], mail);
  EXPECT_EQ(tx(m).phone("^NET^X.400^https://clinic.example.org"), "^NET^X.400^https://clinic.example.org");
  EXPECT_EQ(tx(m).phone("a@b"), tx(m).scramble("phone", "a@b"));  // component 1 is a number, always scrambled
  EXPECT_EQ(tx(m).phone("^^^\"\""), "^^^\"\"");
}

TEST_F(FakesTest, SsnKeepsFormAndBeginsWithNine) {
  struct tc {
    const char* in;
    const char* want;
  };
  // The forced 9 goes to the first digit outside an escape sequence: in \X41\123 the 41 is skipped
  // and the 1 becomes 9. Later digits are drawn freely, and a value without digits gets no 9.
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

TEST_F(FakesTest, SsnScramblesTheWholeRepetition) {
  const std::string out = tx(m).ssn("123-45-6789^abc^XYZ");
  EXPECT_TRUE(sameShape(out, "123-45-6789^abc^XYZ"));
  // The expected value is the plain scramble under "ssn" with its first digit overwritten, so the
  // 9 costs no draw and shifts no later character.
  std::string want = tx(m).scramble("ssn", "123-45-6789^abc^XYZ");
  want[0] = '9';
  EXPECT_EQ(out, want);
  EXPECT_NE(split(out, '^')[2], "XYZ");
}

TEST_F(FakesTest, SsnRecordsValuesOfFourBytesOrMore) {
  // The result keeps its outer spaces; substr(1, 11) cuts them off to get the recorded form.
  const std::string nine = tx(m).ssn(" 123-45-6789 ");
  // Recorded trimmed, like its key, so no white space travels into free text.
  EXPECT_EQ(m.repl.find("123-45-6789").value(), nine.substr(1, 11));
  EXPECT_EQ(tx(m).ssn("123-45-6789"), nine.substr(1, 11));  // same seed, same draws
  m.note("123-45-6789", "other", 4);
  EXPECT_EQ(m.repl.find("123-45-6789").value(), nine.substr(1, 11));  // first record wins
  // Three bytes are still replaced in the field but leave no record; four are the shortest that
  // do.
  tx(m).ssn("123");
  EXPECT_EQ(m.repl.find("123").has_value(), 0u);
  tx(m).ssn("1234");
  EXPECT_EQ(m.repl.find("1234").has_value(), 1u);
}

TEST_F(FakesTest, SsnFirstDigitIgnoresEscapeCharacterAbove0x7F) {
  msg high = msg(s, "MSH|^~\x80&|");
  // The literal is split because a hex escape would otherwise take in the digits 12. Were the byte
  // treated as an escape, 12 would sit in an unfinished sequence and stay; instead the 1 becomes
  // 9.
  const std::string out = tx(high).ssn("\x80" "12");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.substr(0, 2), "\x80" "9");
}

// Pins the generator: under "pepper", 20240229 draws a shift of -280 days.
TEST_F(FakesTest, DateShiftIsKeyedByTheDayAlone) {
  EXPECT_EQ(tx(m).date("20240229"), "20230525");
  // The first eight digits alone seed the shift and are rewritten; time, fraction, zone and later
  // components are carried over.
  EXPECT_EQ(tx(m).date("20240229153000.1234-0500"), "20230525153000.1234-0500");
  EXPECT_EQ(tx(m).date("202402291530^D"), "202305251530^D");
  EXPECT_EQ(tx(m).date("20240229^^x"), "20230525^^x");
  EXPECT_TRUE(m.repl.empty());
}

TEST_F(FakesTest, DateValidity) {
  struct tc {
    const char* in;
    bool valid;
  };
  // The Gregorian rules also hold for year 0000, which is a leap year. An invalid value of eight
  // bytes or more falls back to the "date" scramble, so full-width digits, having no ASCII digit,
  // come out unchanged.
  const tc cases[] = {
      {"20240229", true},  {"20000229", true},  {"00000229", true},  {"19991231", true},
      {"00000101", true},  {"99991231", true},  {"20230228", true},  {"20230430", true},
      {"19000229", false}, {"20230229", false}, {"20231301", false}, {"20230001", false},
      {"20230132", false}, {"20230100", false}, {"20230431", false}, {"2023-01-15", false},
      {"2023011A", false}, {" 20230115", false}, {"\"\"\"\"\"\"\"\"", false},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94", false},  // full-width digits
  };
  for (const tc& c : cases) {
    const std::string out = tx(m).date(c.in);
    if (c.valid) {
      ASSERT_TRUE(matches(out, "[0-9]{8}")) << c.in << " -> " << out;
      EXPECT_LE(std::abs(daysBetween(c.in, out)), 365) << c.in << " -> " << out;
    } else {
      EXPECT_EQ(out, tx(m).scramble("date", c.in)) << c.in;
      EXPECT_TRUE(sameShape(out, c.in)) << c.in << " -> " << out;
    }
  }
}

TEST_F(FakesTest, DateShorterThanEightBytesStays) {
  // The length is that of the first component, so "2023^20240101" stays although a full date
  // follows.
  for (const char* v : {"2023", "202301", "2023011", "2023^20240101", "\"\"", "^20240229"}) EXPECT_EQ(tx(m).date(v), v);
}

// Only years 0000 and 9999 can leave four digits; those dates move the other way.
TEST_F(FakesTest, DateAtTheEdgesOfTheCalendarShiftsTheOtherWay) {
  struct tc {
    const char* in;
    const char* want;
  };
  // The sign flips and the size of the shift stays: 0000-01-01 with -129 becomes +129 and lands on
  // 0000-05-09.
  const tc cases[] = {
      {"00000101", "00000509"},  // drawn -129, would fall before year 0000
      {"99991230", "99990324"},  // drawn +281, would pass year 9999
      {"99991231", "99990526"},  // drawn -219, stays inside
      {"00001231", "00010517"},  // drawn +137, stays inside
  };
  for (const tc& c : cases) EXPECT_EQ(tx(m).date(c.in), c.want) << c.in;
}

// Malformed input always yields a value, and what no step treats stays.
TEST_F(FakesTest, MalformedInputOutsideTreatedComponentsStays) {
  const char* inputs[] = {"^", "^^^^^^^^^^", "&&&", "\"\"^\"\"", "\xFF\xFE^\xC3", "\\", "~|&"};
  for (const char* in : inputs) {
    EXPECT_EQ(tx(m).date(in), in);
    // Only the component count is compared for addr and phone, because addr does replace some of
    // these values, such as "".
    const std::string a = tx(m).addr(in), p = tx(m).phone(in), n = tx(m).ssn(in);
    EXPECT_EQ(split(a, '^').size(), split(in, '^').size()) << in;
    EXPECT_EQ(split(p, '^').size(), split(in, '^').size()) << in;
    EXPECT_TRUE(sameShape(n, in)) << in;
  }
  EXPECT_EQ(tx(m).phone("^^^^^^^^^^"), "^^^^^^^^^^");
  EXPECT_EQ(tx(m).addr("^^^^^^^^^^"), "^^^^^^^^^^");
}

}  // namespace
}  // namespace nimbrel
