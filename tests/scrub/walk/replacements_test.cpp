#include "scrub/walk/replacements.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nimbrel
