#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace nimbrel {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
  const std::pair<std::string, std::string> rows[] = {
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Bytes that begin no valid sequence, one by one: stray, truncated, surrogate, overlong.
      {"\xff\x80", R"("\xff\x80")"},
      {"\xc3", R"("\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      // Letters, marks, symbols and an encoded U+FFFD stay as they are.
      {"\xc3\xa9" "e\xcc\x81\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd", "\"\xc3\xa9" "e\xcc\x81\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\""},
      // Other spaces, format, unassigned and private-use characters are escaped.
      {"\xc2\xa0\xe2\x80\x8b\xe2\x80\xa8\xcd\xb8\xee\x80\x80", R"("\u00a0\u200b\u2028\u0378\ue000")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(quote(in), want) << want;
}

TEST(OneLine, EscapesOnlyNamesThatCouldBreakALine) {
  const std::pair<std::string, std::string> rows[] = {
      // Names without a control character or stray byte print as they are, backslashes and all.
      {"", ""},
      {"in/a b\\c\"d.hl7", "in/a b\\c\"d.hl7"},
      {"caf\xc3\xa9\xe2\x80\xa8", "caf\xc3\xa9\xe2\x80\xa8"},
      // The rest: controls, DEL and stray bytes escaped, and backslashes so the form reads back.
      {"evil\nnimbrel: 99 files ok, 0 errors\n.hl7", R"(evil\nnimbrel: 99 files ok, 0 errors\n.hl7)"},
      {std::string("a\\b\r\t\x00\x1b[2J\x7f", 11), R"(a\\b\r\t\x00\x1b[2J\x7f)"},
      {"d\xff/lat\xe9.hl7", R"(d\xff/lat\xe9.hl7)"},
      {"\xc3\xa9\xc3", "\xc3\xa9\\xc3"},
  };
  for (const auto& [in, want] : rows) {
    std::string out = "ERR ";
    appendOneLine(out, in);
    EXPECT_EQ(out, "ERR " + want) << want;
  }
}

}  // namespace
}  // namespace nimbrel
