// A rewrite must never change how the output cuts into segments and fields: a
// reader downstream (or nimbrel itself, run again) would see a different message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hl7/syntax.h"
#include "scrub/message.h"
#include "support/engine.h"

namespace nimbrel {
namespace {

struct structureCase {
  const char* name;
  std::string salt;
  std::string in;
  std::string want;
};

std::string shown(std::string s) {
  std::replace(s.begin(), s.end(), '\r', '/');
  std::replace(s.begin(), s.end(), '\n', '$');
  return s;
}

// Same segments as the input, and each listed segment keeps its field count
// (fs is '|' in every fixture below).
void expectSameStructure(std::string_view in, std::string_view out) {
  const auto a = splitSegments(in);
  const auto b = splitSegments(out);
  ASSERT_EQ(a.size(), b.size()) << shown(std::string(out));
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_EQ(std::count(a[i].begin(), a[i].end(), '|'), std::count(b[i].begin(), b[i].end(), '|'));
}

TEST(Structure, RewritesNeverForgeASegmentOrSeparator) {
  const structureCase cases[] = {
      // Scrambling keeps the line break inside PID-3 and draws "MSH" for "ABC":
      // that line would open a message of its own. Only its first letter changes.
      {"scrambled value reads as a header", "s31875", "MSH|^~\\&|A|B\rPID|1||12\nABC^^^X||DOE^JOHN\r",
       "MSH|^~\\&|A|B\rPID|1||99\nmSH^^^X||ROBINSON^PAUL\r"},
      // Free text: the four-letter name at a line start becomes a three-letter one,
      // which with the "|" after it reads as a segment id.
      {"free-text replacement reads as a segment", "s29", "MSH|^~\\&|A\rPID|1||||XYZW^JOHN\rNTE|1||see\nXYZW|x\r",
       "MSH|^~\\&|A\rPID|1||||LEE^ANDREW\rNTE|1||see\nlEE|x\r"},
      // The encoding field runs into a line break: no line break becomes a
      // separator, so the name is one component and no line starts with a fake.
      {"encoding characters stop at the line end", "s26", "MSH|\r\n^~\\&|A\rPID|1||||\nABCD|\r",
       "MSH|\r\n^~\\&|A\rPID|1||||DOE|\r"},
      // The fake e-mail address is escaped wherever it holds a separator.
      {"e-mail with '.' as component separator", "e", "MSH|.~\\&|A\rPID|1||||||||||||.NET.X.john@host\r",
       "MSH|.~\\&|A\rPID|1||||||||||||.NET.X.user3032@example\\S\\com\r"},
      {"e-mail with '@' as subcomponent separator", "e",
       "MSH|^~\\@|A\rPID|1||||||||||||^NET^X^john@host~^NET^X^a.b@c.d\r",
       "MSH|^~\\@|A\rPID|1||||||||||||^NET^X^user3032\\T\\example.com~^NET^X^user0192\\T\\example.com\r"},
      {"e-mail with '.' as escape character", "e", "MSH|^~.&|A\rPID|1||||||||||||^NET^X^john@host\r",
       "MSH|^~.&|A\rPID|1||||||||||||^NET^X^user3032@example.E.com\r"},
      {"e-mail under ordinary separators is as before", "e", "MSH#^~\\&#A\rPID#1############^NET^X^john@host\r",
       "MSH#^~\\&#A\rPID#1############^NET^X^user3032@example.com\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = process(scrubber{c.salt, false, false}, c.in);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(shown(r.bytes), shown(c.want));
    if (c.in.find('#') == std::string::npos) expectSameStructure(c.in, r.bytes);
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
