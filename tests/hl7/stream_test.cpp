
#include <gtest/gtest.h>

#include "scrub/message.h"
#include "support/engine.h"

namespace nimbrel {
namespace {

std::vector<std::string> cut(std::string_view in) {
  std::vector<std::string> out;
  for (std::string_view s : splitSegments(in)) out.emplace_back(s);
  return out;
}

using segs = std::vector<std::string>;

TEST(SplitSegments, LineEndsAndContinuations) {
  const std::pair<std::string, segs> cases[] = {
      {"", {}},
      {"MSH|a\rPID|b\nPV1|c\r\nOBX|d", {"MSH|a\r", "PID|b\n", "PV1|c\r\n", "OBX|d"}},
      // LF then CR: two line ends; the lone CR line continues the segment.
      {"PID|a\n\rNTE|b", {"PID|a\n\r", "NTE|b"}},
      // A CR at the very end, with no LF anywhere, ends the last line.
      {"MSH|a\rPID|b\r", {"MSH|a\r", "PID|b\r"}},
      {"PID|a\r\r", {"PID|a\r\r"}},
      // Prose after OBX is part of it.
      {"OBX|1|TX|||Line one\rand line two\rNTE|1", {"OBX|1|TX|||Line one\rand line two\r", "NTE|1"}},
      // A first line that is no segment start stays a segment of its own.
      {"\r\nhello\rworld\rMSH|x", {"\r\nhello\rworld\r", "MSH|x"}},
      // A byte-order mark and white space before an id are skipped by the test.
      {"\xEF\xBB\xBFMSH|x\r  PID|y\r", {"\xEF\xBB\xBFMSH|x\r", "  PID|y\r"}},
      // Lower-case ids, short lines and ids with a bad second byte are no starts.
      {"PID|a\rpid|b\rAB|\rA_C|d\rP1D|e", {"PID|a\rpid|b\rAB|\rA_C|d\r", "P1D|e"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cut(in), want) << in;
}

// Where a stream may be cut: the starts of MSH segment lines, found in turn.
TEST(NextMshLine, FindsEachMshLineStartInTurn) {
  const std::pair<std::string, std::vector<std::size_t>> cases[] = {
      {"MSH|a\rPID|b\rMSH|c\r", {0, 12}},
      {"PID|a\r\n \xEF\xBB\xBF MSH#b\nMSH|", {7, 18}},  // the leading run is skipped back over
      {"PID|MSH|a\rxMSH|b\rMSHA|c\r\"MSH|", {}},       // not at a line start, or no separator
      {"PID|a\rMSH", {}},                                // the fourth byte is not there yet
      {"PID|a\r\xBB\xBFMSH|", {}},                         // half a byte-order mark is no run
  };
  for (const auto& [in, want] : cases) {
    std::vector<std::size_t> got;
    std::size_t from = 0;
    for (std::size_t at; (at = nextMshLine(in, from)) != std::string_view::npos;) got.push_back(at);
    EXPECT_EQ(got, want) << in;
  }
}

TEST(SplitSegments, MshSetsTheSeparatorForFollowingLines) {
  EXPECT_EQ(cut("MSH#^~\\&\rPID|x\rPID#y\rMSH|^~\\&\rPID|z\rPID#w"),
            (segs{"MSH#^~\\&\rPID|x\r", "PID#y\r", "MSH|^~\\&\r", "PID|z\rPID#w"}));
}

TEST(SplitSegments, MshWithImpossibleSeparatorKeepsTheCurrentOne) {
  EXPECT_EQ(cut("MSHA|x\rPID|y"), (segs{"MSHA|x\r", "PID|y"}));
  EXPECT_EQ(cut("MSH\rPID|y"), (segs{"MSH\r", "PID|y"}));
}

TEST(SegStart, Table) {
  struct c {
    std::string line;
    char fs;
    bool start;
    char outFs;
  };
  const c cases[] = {
      {"PID|", '|', true, '|'},   {"PID#", '|', false, '|'},  {"PID", '|', false, '|'},
      {"MSH#", '|', true, '#'},   {"MSH_", '|', false, '|'},  {"MSH\x7F", '|', false, '|'},
      {"MSH ", '|', false, '|'},  {"MSHa", 'a', true, 'a'},   {"\x01 MSH!", '|', true, '!'},
      {"ZZ9|", '|', true, '|'},   {"9ZZ|", '|', false, '|'},  {"\xEF\xBB" "PID|", '|', false, '|'},
  };
  for (const auto& k : cases) {
    const segStartResult r = segStart(k.line, k.fs);
    EXPECT_EQ(r.start, k.start) << k.line;
    EXPECT_EQ(r.fs, k.outFs) << k.line;
  }
}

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
    EXPECT_EQ(std::string({m.fs, m.comp, m.rep, m.esc, m.sub}), k.seps) << k.header;
  }
}

TEST(Note, FirstWinsAndMinimumLength) {
  const scrubber s{"x", false, false};
  msg m = msg(s, "");
  m.note(" SMITH ", "Baker", 3);
  m.note("smith", "Other", 3);
  m.note("Li", "Doe", 3);
  m.note("\xC2\xA0" "m\xFCller", "Hall", 3);
  m.note("1234\r", "5678\r", 4);  // a continuation line's break stays out of free text
  EXPECT_EQ(m.repl.size(), 3u);
  EXPECT_EQ(m.repl.find("SMITH").value(), "Baker");
  EXPECT_EQ(m.repl.find("1234").value(), "5678");
  EXPECT_EQ(m.repl.find("M\xEF\xBF\xBDLLER").value(), "Hall");
}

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
