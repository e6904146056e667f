#include "scrub/keyed/keyed.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scrub/walk/message.h"
#include "support/engine.h"
#include "scrub/keyed/unicode.h"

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

// The per-thread cache of seeds changes nothing: values seen before, values
// pushed out of it, keys that differ only in length or in bytes beside the tag,
// and keys too long to be kept give what a thread that never saw them derives.
TEST(Generator, CachedSeedsEqualFreshOnes) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (int i = 0; i < 20000; ++i) keys.push_back({i % 3 == 0 ? "id" : "last", "V" + std::to_string(i * 7919)});
  for (std::size_t n = 40; n <= 60; ++n) keys.push_back({"street", std::string(n, 'x')});  // either side of the longest kept
  for (const char* v : {"A", "\xFF", "\xFF\xFF", "idA"}) keys.push_back({"id", v});
  keys.push_back({"id", std::string("A\0", 2)});
  keys.push_back({"i", "dA"});
  std::vector<std::uint64_t> seen;  // this thread: twice over, the second pass backwards
  for (const auto& [tag, value] : keys) seen.push_back(seedFor("s", tag, value));
  for (std::size_t i = keys.size(); i-- > 0;) ASSERT_EQ(seedFor("s", keys[i].first, keys[i].second), seen[i]) << i;
  std::vector<std::uint64_t> fresh(keys.size());
  std::thread([&] {
    for (std::size_t i = 0; i < keys.size(); ++i) fresh[i] = seedFor("s", keys[i].first, keys[i].second);
  }).join();
  EXPECT_EQ(seen, fresh);
  // Another salt is never answered from the first one's entries.
  EXPECT_NE(seedFor("t", keys[0].first, keys[0].second), seen[0]);
  EXPECT_EQ(seedFor("s", keys[0].first, keys[0].second), seen[0]);
}

TEST(Generator, DrawsStayInRange) {
  generator g(42);
  for (std::uint64_t n : {1ULL, 7ULL, 731ULL, 9800ULL, (1ULL << 63) + 1}) {
    for (int k = 0; k < 1000; ++k) EXPECT_LT(g.draw(n), n);
  }
}

}  // namespace
}  // namespace nimbrel
