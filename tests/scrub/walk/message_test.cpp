#include "scrub/walk/message.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel {
namespace {

TEST(NewMsg, SeparatorsFromTheHeader) {
  const scrubber s{"x", false, false};
  struct c {
    std::string header;
    std::string seps;  // fs comp rep esc sub
  };
  const c cases[] = {
      {"MSH|^~\\&|A", "|^~\\&"},
      {"MSH#!@$%#A", "#!@$%"},
      {"MSH|^~|A", "|^~\\&"},
      {"MSH||A", "|^~\\&"},
      {"MSH|abcde|", "|abcd"},  // a fifth encoding character is ignored
      {"MSH|*\r", "|*~\\&"},     // a line break ends the encoding characters: never a separator
      {"MSH|^~\r", "|^~\\&"},
      {"MSH|\n!@#$|", "|^~\\&"},
      {"MSH#!\r\n@$%#", "#!~\\&"},
      {"MSHA|x^~", "|^~\\&"},   // no separator could be a letter: all defaults
      {"MSH", "|^~\\&"},
      {"", "|^~\\&"},
  };
  for (const auto& k : cases) {
    const msg m = msg(s, k.header);
    EXPECT_EQ(std::string({m.sep.fs, m.sep.comp, m.sep.rep, m.sep.esc, m.sep.sub}), k.seps) << k.header;
  }
}

}  // namespace
}  // namespace nimbrel
