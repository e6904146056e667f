#include "hl7/syntax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel {
namespace {

using segs = std::vector<std::string>;

segs cut(std::string_view in) {
  segs out;
  segmentCursor c(in);
  for (std::string_view s; c.next(s);) out.emplace_back(s);
  return out;
}

std::string shown(std::string s) {
  std::replace(s.begin(), s.end(), '\r', '/');
  std::replace(s.begin(), s.end(), '\n', '$');
  return s;
}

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
      {"MSH|MSH|\rMMSH|\r\rMSH~MSH", {0, 16}},                // look-alikes between and after the last
  };
  for (const auto& [in, want] : cases) {
    std::vector<std::size_t> got;
    std::size_t from = 0;
    for (std::size_t at; (at = nextMshLine(in, from)) != std::string_view::npos;) got.push_back(at);
    EXPECT_EQ(got, want) << in;
    // From the end: the last of them, and `from` where the forward calls leave it,
    // from every place the forward search may start.
    for (std::size_t start = 0; start <= in.size(); ++start) {
      std::size_t forward = start, backward = start, last = std::string_view::npos;
      for (std::size_t at; (at = nextMshLine(in, forward)) != std::string_view::npos;) last = at;
      EXPECT_EQ(lastMshLine(in, backward), last) << in << " from " << start;
      EXPECT_EQ(backward, forward) << in << " from " << start;
    }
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

TEST(Structure, ForgedStartsAreLoweredAfterTheLeadingRunOnly) {
  // Every line after the first is examined, whatever its ending; the first line is
  // the segment's own start and stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"PID|a\rMSH^x\r\n \xEF\xBB\xBFNTE|b\nOBX|c", "PID|a\rmSH^x\r\n \xEF\xBB\xBFnTE|b\noBX|c"},
      {"PID|a\rNTE#b\rAB|c\rmsh^d\rMSHA", "PID|a\rNTE#b\rAB|c\rmsh^d\rMSHA"},
      {"PID|a\n\rNTE|b", "PID|a\n\rnTE|b"},
  };
  for (const auto& [in, want] : cases) {
    std::string seg = in;
    lowerForgedStarts(seg, '|');
    EXPECT_EQ(shown(seg), shown(want));
  }
}

}  // namespace
}  // namespace nimbrel
