#include "scrub/keyed/unicode.h"

#include <gtest/gtest.h>

#include "support/engine.h"

namespace nimbrel {
namespace {

struct decodeCase {
  std::string in;
  char32_t cp;
  std::uint32_t len;
};

TEST(Decode, StrictUtf8OneReplacementPerBadByte) {
  const decodeCase cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\xAF", kReplacement, 1},          // overlong
      {"\xE0\x80\xAF", kReplacement, 1},      // overlong
      {"\xED\xA0\x80", kReplacement, 1},      // surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kReplacement, 1},
      {"\x80", kReplacement, 1},              // lone continuation
      {"\xE2\x82", kReplacement, 1},          // truncated: one byte, not two
      {"\xFC", kReplacement, 1},              // Latin-1 u umlaut
      {"\xEF\xBF\xBD", kReplacement, 3},      // a real U+FFFD
  };
  for (const auto& c : cases) {
    const decoded d = decodeAt(c.in, 0);
    EXPECT_EQ(d.cp, c.cp) << c.in;
    EXPECT_EQ(d.len, c.len) << c.in;
  }
}

TEST(Decode, BackwardsAgreesWithForwards) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\x80\xF0\x9F\x98\x80\xE2\x82z";
  std::vector<decoded> fwd;
  for (std::size_t i = 0; i < s.size(); i += fwd.back().len) fwd.push_back(decodeAt(s, i));
  std::vector<decoded> back;
  for (std::size_t e = s.size(); e > 0; e -= back.back().len) back.push_back(decodeBefore(s, e));
  ASSERT_EQ(fwd.size(), back.size());
  for (std::size_t k = 0; k < fwd.size(); ++k) {
    EXPECT_EQ(fwd[k].cp, back[back.size() - 1 - k].cp) << k;
    EXPECT_EQ(fwd[k].len, back[back.size() - 1 - k].len) << k;
  }
}

TEST(CaseMapping, SimpleMappingAndBadBytes) {
  EXPECT_EQ(upper("m\xC3\xBCller stra\xC3\x9F" "e"), "M\xC3\x9CLLER STRA\xC3\x9F" "E");  // simple: sharp s stays
  EXPECT_EQ(upper("m\xFCller"), "M\xEF\xBF\xBDLLER");
  EXPECT_EQ(lower("\xC3\x89MILE"), "\xC3\xA9mile");
  EXPECT_EQ(lower("\xFF"), "\xEF\xBF\xBD");
}

TEST(WhiteSpace, TrimUsesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim("\x1Cx\x1F"), "\x1Cx\x1F");  // information separators are not white space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xA0x"), "\xA0x");  // a bad byte is no white space
}

TEST(Word, Characters) {
  const std::pair<std::int32_t, bool> cases[] = {
      {'a', true},    {'Z', true},    {'5', true},     {'_', true},     {0xFFFD, true},
      {0xE9, true},   {0x301, true},  {0x0663, true},  {0xAA, true},    {0xB5, true},
      {' ', false},   {'-', false},   {'|', false},    {0xB2, false},   {0xBD, false},
      {0x2160, false}, {0xD7, false}, {0x1C, false},
  };
  for (const auto& [cp, want] : cases) EXPECT_EQ(isWord(cp), want) << std::hex << cp;
}

}  // namespace
}  // namespace nimbrel
