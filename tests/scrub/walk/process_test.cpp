#include "scrub/walk/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine.h"

namespace nimbrel {
namespace {

class Process : public ::testing::Test {
 protected:
  scrubber s{"pepper", false, false};
  std::string run(std::string_view in) {
    const result r = process(s, in);
    EXPECT_TRUE(r.ok()) << r.err;
    return r.bytes;
  }
};

TEST_F(Process, NoMessageIsAnError) {
  for (const std::string& in : std::vector<std::string>{"", "\r\n\r\n", "EVN|A01\rZPI|x\r", "hello world", std::string("\0\0\xFF", 3)}) {
    const result r = process(s, in);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.err, errNoMessage);
    EXPECT_TRUE(r.bytes.empty());
  }
}

TEST_F(Process, UnlistedSegmentsAndMshPassThrough) {
  const std::string in = "\xEF\xBB\xBFMSH|^~\\&|A|B|12345||ADT^A01\r\nEVN|A01|20240101\r\nZPI|12345\n";
  EXPECT_EQ(run(in), in);
}

TEST_F(Process, PidWithoutMshUsesDefaults) {
  EXPECT_EQ(run("PID|1|12345"), "PID|1|33009");
}

TEST_F(Process, BirthPlaceIsEmptied) {
  auto pid = [](std::string_view f23) {
    return "MSH|^~\\&\rPID|1" + std::string(22, '|') + std::string(f23) + "|Y|\r";
  };
  EXPECT_EQ(run(pid("Lyon")), pid(""));
  EXPECT_EQ(run(pid("\"\"")), pid("\"\""));
}

TEST_F(Process, CustomSeparatorsApply) {
  // '#' fields and '!' components: only the first component of PID-2 changes.
  EXPECT_EQ(run("MSH#!@$%#\rPID#1#12345!X|Y\r"), "MSH#!@$%#\rPID#1#33009!X|Y\r");
}

TEST_F(Process, ImpossibleSeparatorFallsBackToDefaults) {
  // Without the fallback this PID would pass through with its identifier intact.
  const std::string out = run("MSHA|^~\\&|X\rPID|1|12345\r");
  EXPECT_EQ(out, "MSHA|^~\\&|X\rPID|1|33009\r");
}

TEST_F(Process, ManySegmentsAndGarbageSurvive) {
  std::string in = "MSH|^~\\&\r";
  for (int k = 0; k < 5000; ++k) {
    in += "PID|" + std::to_string(k) + "|";
    in.push_back(static_cast<char>(k % 256));
    in += std::string("\xFF\0|\r", 4);
  }
  const std::string tail = "ZXX|" + std::string(1 << 20, 'x');
  in += tail;
  const std::string out = run(in);
  EXPECT_EQ(out.substr(0, 9), "MSH|^~\\&\r");
  EXPECT_TRUE(out.substr(out.size() - tail.size()) == tail);
}

}  // namespace
}  // namespace nimbrel
