#include "hl7/header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel {
namespace {

// "<fs><comp><rep><esc><sub>|<MSH-2>|<MSH-3>|...|<MSH-12>", fields empty after the last set one.
std::string headerShown(const mshHeader& h) {
  std::string s{h.sep.fs, h.sep.comp, h.sep.rep, h.sep.esc, h.sep.sub};
  s.append("|").append(h.encoding);
  for (std::size_t n = 3; n <= 12; ++n) s.append("|").append(h.fields[n]);
  return s;
}

TEST(MshHeader, ReadsTheSegmentThatOpensTheMessage) {
  const struct {
    std::string message;
    std::string want;
  } cases[] = {
      {"MSH|^~\\&|ADT|HOSP|LAB|CLIN|20240312||ADT^A01|C42|P|2.5.1|x\rPID|1\r",
       "|^~\\&|^~\\&|ADT|HOSP|LAB|CLIN|20240312||ADT^A01|C42|P|2.5.1"},
      // Other separators, LF line ends and a byte-order mark; a missing encoding
      // character keeps its default.
      {"\xEF\xBB\xBFMSH#*@#A#B\nOBX#1\n", "#*@\\&|*@|A|B||||||||"},
      // A continuation line belongs to the header, as it does for the engine.
      {"MSH|^~\\&|A|B\rcontinued|C\rPID|1\r", "|^~\\&|^~\\&|A|B\rcontinued|C|||||||"},
      // A later line "MSHX" is no segment start; the next MSH is the header.
      {"EVN|A01\rMSHX|no\rMSH|^~|S|||||||Z7\r", "|^~\\&|^~|S|||||||Z7||"},
      // A first line "MSH" with no separator opens a message with the defaults.
      {"MSHA|b|c\rMSH#x\r", "|^~\\&|^~\\&||||||||||"},
      {"hello", "|^~\\&|^~\\&||||||||||"},
  };
  for (const auto& c : cases) EXPECT_EQ(headerShown(readMshHeader(c.message)), c.want) << c.message;
}

TEST(MshHeader, EscapesTextUnderTheMessagesSeparators) {
  std::string out;
  appendEscaped("a|b^c~d\\e&f", delimiters{}, out);
  EXPECT_EQ(out, "a\\F\\b\\S\\c\\R\\d\\E\\e\\T\\f");
  // A byte that serves as two separators takes the first one's letter.
  out.clear();
  appendEscaped("x#y*z", delimiters{'#', '*', '*', '!', '&'}, out);
  EXPECT_EQ(out, "x!F!y!S!z");
}

}  // namespace
}  // namespace nimbrel
