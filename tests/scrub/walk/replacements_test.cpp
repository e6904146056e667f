// The replacement memory: what it records, where it finds it, what it carries.
#include "scrub/walk/replacements.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace nimbrel {
namespace {

TEST(ReplacementMemory, FirstWinsAndMinimumLength) {
  replacementMemory m;
  m.note(" SMITH ", "Baker", 3);
  m.note("smith", "Other", 3);
  m.note("Li", "Doe", 3);
  m.note("\xC2\xA0" "m\xFCller", "Hall", 3);
  m.note("1234\r", "5678\r", 4);  // a continuation line's break stays out of free text
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.find("SMITH").value(), "Baker");
  EXPECT_EQ(m.find("1234").value(), "5678");
  EXPECT_EQ(m.find("M\xEF\xBF\xBDLLER").value(), "Hall");
}

// An identifier's digits without the letters and zeros that lead it, with as many
// last bytes of its fake; nothing for other shapes or too few digits.
TEST(ReplacementMemory, NoteTailRecordsTheDigitsOfAnIdentifier) {
  struct tailCase {
    std::string_view value, fake, key, want;  // want empty: nothing recorded
  };
  for (const tailCase& c : std::initializer_list<tailCase>{
           {"AC123456", "QZ987654", "123456", "987654"},
           {"0012345", "8830271", "12345", "30271"},
           {"mr00991234 ", "XK55617283", "991234", "617283"},
           {"12345", "67890", "12345", ""},       // nothing leads it
           {"AC12", "QZ98", "12", ""},            // too few digits
           {"A12B345", "Q98Z765", "345", ""},     // not letters, then digits
           {"AC123456", "QZ98765", "123456", ""}, // a fake of another length
       }) {
    replacementMemory m;
    m.noteTail(c.value, c.fake, 4);
    const auto got = m.find(c.key);
    EXPECT_EQ(got.value_or(""), c.want) << c.value;
  }
}

TEST(ReplacementMemory, GuardedRecordsAreApart) {
  replacementMemory m;
  m.noteGuarded("Ly ", "Baker");
  m.note("Doe", "Hall", 3);
  EXPECT_FALSE(m.find("LY").has_value());
  EXPECT_EQ(m.findGuarded("LY").value(), "Baker");
  EXPECT_EQ(m.whereIs("LY"), nameFinder::recordedIn::guarded);
  EXPECT_EQ(m.whereIs("DOE"), nameFinder::recordedIn::matched);
  EXPECT_EQ(m.whereIs("ROE"), nameFinder::recordedIn::nowhere);
}

// Carried: names only, found after this message's own records, at most kCarried,
// and forgotten by a message that does not carry or by a new input.
TEST(ReplacementMemory, EarlierMessagesLeaveTheirNames) {
  replacementMemory m;
  m.note("Garcia", "Hall", 3);
  m.note("1234567", "7654321", 4);
  m.noteGuarded("Ly", "Baker");
  m.nextMessage(true);
  EXPECT_EQ(m.size(), 0u);
  EXPECT_FALSE(m.empty());
  EXPECT_EQ(m.find("GARCIA").value(), "Hall");
  EXPECT_EQ(m.whereIs("GARCIA"), nameFinder::recordedIn::earlier);
  EXPECT_EQ(m.whereIs("LY"), nameFinder::recordedIn::guarded);
  EXPECT_FALSE(m.find("1234567").has_value());
  m.note("Garcia", "Other", 3);  // this message's own record comes first
  EXPECT_EQ(m.find("GARCIA").value(), "Other");
  EXPECT_EQ(m.whereIs("GARCIA"), nameFinder::recordedIn::matched);

  for (std::size_t i = 0; i < 3 * replacementMemory::kCarried; ++i) {
    std::string name = "N";
    for (std::size_t k = i; k > 0; k /= 26) name.push_back(static_cast<char>('A' + k % 26));
    m.note(name + "X", "Fake", 3);
    if (i % 50 == 49) m.nextMessage(true);
  }
  m.nextMessage(true);
  EXPECT_LE(m.earlier().size(), replacementMemory::kCarried);
  EXPECT_GT(m.earlier().size(), 0u);
  m.nextMessage(false);
  EXPECT_TRUE(m.empty());
  m.note("Garcia", "Hall", 3);
  m.nextMessage(true);
  m.clear();
  EXPECT_TRUE(m.empty());
}

}  // namespace
}  // namespace nimbrel
