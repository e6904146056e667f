// allFields: recorded values replaced wherever they recur outside the listed fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "scrub/walk/message.h"
#include "support/engine.h"

namespace nimbrel {
namespace {

std::string withLineFeeds(std::string s) {
  std::replace(s.begin(), s.end(), '\r', '\n');
  return s;
}

// One message whose patient identifier, name and order number recur in unlisted
// fields, unlisted segments, a Z segment, MSH and the segment ids.
const std::string kMessage =
    "MSH|^~\\&|OKAFOR|4471203|||||ORU^R01|4471203|P|2.5\r"
    "PID|1||4471203^^^H||OKAFOR^AMARA||||||||||||||||||||||Okafor\r"
    "ORC|RE|ORD1234|||||||ORD1234\r"
    "OBR|1|ORD1234|FIL5678|||||||||||||||||||||||||||FIL5678^ORD1234\r"
    "OBX|1|TX|code||seen okafor, 4471203\r"
    "SPM|1|ORD1234&FIL5678||x okafor y|\"\"|4471203X 44712030\r"
    "ZXY|Amara|OKAFOR^AMARA~4471203|\r"
    "NTE|1||Amara\r";

TEST(AllFields, ReplacesRecurrencesOutsideListedFieldsOnly) {
  const result plain = process({"x", false, false}, kMessage);
  const result all = process({"x", false, false, true}, kMessage);
  ASSERT_TRUE(plain.ok() && all.ok());
  EXPECT_EQ(withLineFeeds(all.bytes),
            withLineFeeds("MSH|^~\\&|OKAFOR|4471203|||||ORU^R01|4471203|P|2.5\r"
                  "PID|1||2092936^^^H||SCOTT^MARY||||||||||||||||||||||Scott\r"
                  "ORC|RE|NFO4512|||||||NFO4512\r"
                  "OBR|1|NFO4512|PLA7976|||||||||||||||||||||||||||PLA7976^NFO4512\r"
                  "OBX|1|TX|code||seen Scott, 2092936\r"
                  "SPM|1|NFO4512&PLA7976||x Scott y|\"\"|4471203X 44712030\r"
                  "ZXY|Mary|SCOTT^MARY~2092936|\r"
                  "NTE|1||Mary\r"));
  // Listed fields, MSH and the free text are exactly as without the option.
  const auto a = splitSegments(plain.bytes);
  const auto b = splitSegments(all.bytes);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[4], b[4]);
  EXPECT_EQ(a[7], b[7]);
}

TEST(AllFields, WithoutRecurrencesTheOutputIsTheDefault) {
  const std::string cases[] = {
      "MSH|^~\\&|A\rPID|1||123456||DOE^JOHN\rEVN|A01|20240101\rZZZ|nothing here|12345\r",
      // Before any MSH, and a line that is no segment.
      "hello|DOE\rPID|1||123456||DOE^JOHN\r",
      "MSH|^~\\&|A\rZZZ|x\r",
  };
  for (const std::string& in : cases) {
    const result plain = process({"x", false, false}, in);
    const result all = process({"x", false, false, true}, in);
    EXPECT_EQ(plain.ok(), all.ok()) << in;
    if (in.starts_with("hello")) {
      EXPECT_NE(plain.bytes, all.bytes) << "the leading line's field recurs and is replaced";
      continue;
    }
    EXPECT_EQ(withLineFeeds(plain.bytes), withLineFeeds(all.bytes));
  }
  // Unlisted segments alone still hold no message.
  EXPECT_EQ(process({"x", false, false, true}, "EVN|A01\rZZZ|DOE\r").err, errNoMessage);
}

}  // namespace
}  // namespace nimbrel
