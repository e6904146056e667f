#include <gtest/gtest.h>

#include <string>

#include "scrub/walk/process.h"
#include "scrub/rules/rules.h"

namespace nimbrel {
namespace {

TEST(RuleSet, RowsGroupBySegmentAndFieldAndTheLaterRowHolds) {
  const ruleRow rows[] = {{"ZPI", 7, kind::date}, {"OBX", 5, kind::freeText}, {"ZPI", 3, kind::name}, {"ZPI", 7, kind::id}};
  const ruleSet set(rows);
  ASSERT_EQ(set.segments().size(), 2u);
  EXPECT_EQ(set.segments()[0].id, "OBX");
  const segmentRules* z = set.find("ZPI");
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(z->fields.size(), 2u);
  EXPECT_EQ(z->fields[0].field, 3);
  EXPECT_EQ(z->kindOf(7), kind::id);
  EXPECT_FALSE(z->kindOf(4).has_value());
  EXPECT_TRUE(z->hasOther);
  EXPECT_FALSE(z->hasText);
  EXPECT_TRUE(set.find("OBX")->hasText);
  EXPECT_FALSE(set.find("OBX")->hasOther);
  for (const std::string_view id : {"zpi", "ZP", "ZPIX", "", "PID"}) EXPECT_EQ(set.find(id), nullptr) << id;
}

class collect final : public sink {
 public:
  void write(std::string_view bytes) override { s.append(bytes); }
  std::string s;
};

TEST(RuleSet, TheRunsTableIsTheOneApplied) {
  const ruleRow rows[] = {{"ZPI", 3, kind::id}, {"NTE", 3, kind::freeText}};
  const ruleSet site(rows);
  scrubber s{"pepper"};
  s.rules = &site;
  const std::string in = "MSH|^~\\&\rPID|1|12345\rZPI|1||12345\rNTE|1||id 12345\r";
  engine e;
  collect out;
  e.run(s, in, out);
  ASSERT_TRUE(e.finish(out));
  // PID is no longer listed; ZPI-3 is scrambled as PID-2 would have been, and recurs.
  EXPECT_EQ(out.s, "MSH|^~\\&\rPID|1|12345\rZPI|1||33009\rNTE|1||id 33009\r");
}

}  // namespace
}  // namespace nimbrel
