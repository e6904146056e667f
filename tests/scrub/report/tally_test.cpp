// Counting the fields of a segment: every way the engine may take (sixteen or
// sixty-four bytes at a time, BMI2 or not, fields past 64) gives what splitting
// the segment gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scrub/report/fieldmask.h"
#include "scrub/report/tally.h"

namespace nimbrel {
namespace {

// Field number -> segments in which it is not empty, by splitting.
std::vector<std::uint64_t> bySplitting(const std::vector<std::string>& segs, char fs) {
  std::vector<std::uint64_t> seen;
  for (const std::string& s : segs) {
    if (s.size() < 4) continue;  // no separator, so no field: not even MSH-1
    std::size_t number = s.starts_with("MSH") ? 2 : 1;
    if (number == 2) {
      if (seen.size() < 2) seen.resize(2);
      ++seen[1];
    }
    std::size_t start = 4;
    for (std::size_t i = 4; i <= s.size(); ++i) {
      if (i < s.size() && s[i] != fs) continue;
      if (i > start && number <= kMaxCountedField) {
        if (seen.size() <= number) seen.resize(number + 1);
        ++seen[number];
      }
      ++number;
      start = i + 1;
    }
  }
  return seen;
}

std::vector<std::uint64_t> seenOf(const tally& t) {
  std::vector<std::uint64_t> out;
  tally merged;
  merged.add(t);  // settles the masks
  for (const segmentTally& s : merged.segs) {
    for (std::size_t n = 0; n < s.fields.size(); ++n) {
      if (s.fields[n].seen == 0) continue;
      if (out.size() <= n) out.resize(n + 1);
      out[n] += s.fields[n].seen;
    }
  }
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

TEST(Tally, FieldsSeenAsSplittingFindsThem) {
  std::mt19937 gen(7);
  for (const char fs : {'|', '#'}) {
    for (const std::string_view id : {"PID", "MSH", "ZX1"}) {
      std::vector<std::string> segs;
      for (int k = 0; k < 300; ++k) {
        // Up to 150 fields of 0 to 9 bytes: empty runs, fields past 64, blocks of every length.
        std::string s(id);
        const int fields = static_cast<int>(gen() % 150);
        for (int f = 0; f < fields; ++f) {
          s.push_back(fs);
          s.append(gen() % 3 == 0 ? 0 : gen() % 10, 'x');
        }
        segs.push_back(std::move(s));
      }
      std::vector<std::uint64_t> want = bySplitting(segs, fs);
      while (!want.empty() && want.back() == 0) want.pop_back();
      for (const bool readAhead : {false, true}) {
        tally t;
        for (const std::string& s : segs) {
          // Read ahead: the segment inside a larger buffer, as the engine gives it.
          const std::string buffer = s + std::string(80, fs);
          t.countSegment(std::string_view(buffer).substr(0, s.size()), readAhead ? buffer.size() : s.size(), fs);
        }
        EXPECT_EQ(seenOf(t), want) << id << " " << fs << " read ahead " << readAhead;
      }
      // The portable way and the BMI2 way, each on its own.
      tally portable;
      for (const std::string& s : segs) {
        segmentTally& st = portable.seg(1);
        ++st.count;
        if (s.size() >= 4) st.addMask(maskOf<false>(s, s.size(), fs, st));  // as countSegment does
      }
      EXPECT_EQ(seenOf(portable), want) << "portable " << id;
#if defined(__x86_64__)
      if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
        tally fast;
        for (const std::string& s : segs) {
          segmentTally& st = fast.seg(1);
          ++st.count;
          if (s.size() >= 4) st.addMask(maskBmi2(s, s.size(), fs, st));
        }
        EXPECT_EQ(seenOf(fast), seenOf(portable)) << "bmi2 " << id;
      }
#endif
    }
  }
}

TEST(Tally, OnlyWellFormedIdsAreNamed) {
  EXPECT_NE(packedSegmentId("PID|1", '|'), 0u);
  EXPECT_NE(packedSegmentId("ZP1", '|'), 0u);
  EXPECT_EQ(packedSegmentId("Smith|John", '|'), 0u);
  EXPECT_EQ(packedSegmentId("pid|1", '|'), 0u);
  EXPECT_EQ(packedSegmentId("PIDX|1", '|'), 0u);
  EXPECT_EQ(packedSegmentId("PI", '|'), 0u);
  EXPECT_EQ(segmentIdText(packedSegmentId("ZP1|", '|')), "ZP1");
}

}  // namespace
}  // namespace nimbrel
