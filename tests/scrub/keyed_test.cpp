#include "scrub/keyed.h"

#include <gtest/gtest.h>

#include "scrub/message.h"
#include "support/engine.h"
#include "scrub/unicode.h"

namespace nimbrel {
namespace {

TEST(Generator, SplitMix64Vectors) {
  generator g(0);
  EXPECT_EQ(g.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(g.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(g.next(), 0x06c45d188009454fULL);
}

TEST(Generator, SeedAndDrawVectors) {
  EXPECT_EQ(seedFor("pepper", "id", "12345"), 0x1b3541f2b6040632ULL);
  generator g(0x1b3541f2b6040632ULL);
  for (std::uint64_t want : {3, 3, 0, 0, 9}) EXPECT_EQ(g.draw(10), want);
}

TEST(Generator, SeedIgnoresCaseAndSurroundingWhiteSpace) {
  EXPECT_EQ(seedFor("s", "id", "ab12"), seedFor("s", "id", " AB12\t"));
  EXPECT_EQ(seedFor("s", "last", "m\xC3\xBCller"), seedFor("s", "last", "M\xC3\x9CLLER"));
  EXPECT_NE(seedFor("s", "id", "ab12"), seedFor("s", "acc", "ab12"));
  EXPECT_NE(seedFor("s", "id", "ab12"), seedFor("t", "id", "ab12"));
}

TEST(Generator, DrawsStayInRange) {
  generator g(42);
  for (std::uint64_t n : {1ULL, 7ULL, 731ULL, 9800ULL, (1ULL << 63) + 1}) {
    for (int k = 0; k < 1000; ++k) EXPECT_LT(g.draw(n), n);
  }
}

}  // namespace
}  // namespace nimbrel
