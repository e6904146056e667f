// The table of HL7 field data types: ordered and whole (what the lookup relies
// on), and a sample of fields whose types the standard states, from v2.5.1 and
// from the versions after it.
#include <gtest/gtest.h>

#include <string>

#include "scrub/rules/fieldtypes.h"

namespace nimbrel {
namespace {

TEST(FieldTypes, EverySegmentsFieldsAreNumberedInOrderFromOne) {
  const auto all = fieldTypes();
  ASSERT_GT(all.size(), 2000u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const fieldType& t = all[i];
    ASSERT_EQ(t.segment.size(), 3u) << i;
    ASSERT_FALSE(t.type.empty()) << t.segment << "-" << t.field;
    const bool first = i == 0 || all[i - 1].segment != t.segment;
    if (first && i > 0) {
      ASSERT_LT(all[i - 1].segment, t.segment);  // segments in order of id
    }
    ASSERT_EQ(t.field, first ? 1 : all[i - 1].field + 1) << t.segment << "-" << t.field;
  }
}

TEST(FieldTypes, TheStandardsTypesOfASample) {
  struct sample {
    const char* segment;
    int field;
    const char* type;
    hl7Version since;
  };
  constexpr sample samples[] = {
      {"MSH", 1, "ST", hl7Version::v251},    {"MSH", 7, "TS", hl7Version::v251},
      {"PID", 3, "CX", hl7Version::v251},    {"PID", 5, "XPN", hl7Version::v251},
      {"PID", 7, "TS", hl7Version::v251},    {"PID", 11, "XAD", hl7Version::v251},
      {"PID", 13, "XTN", hl7Version::v251},  {"PID", 19, "ST", hl7Version::v251},
      {"PID", 40, "XTN", hl7Version::v27},   {"NK1", 2, "XPN", hl7Version::v251},
      {"NK1", 40, "XTN", hl7Version::v27},   {"PV1", 5, "CX", hl7Version::v251},
      {"GT1", 3, "XPN", hl7Version::v251},   {"IN1", 16, "XPN", hl7Version::v251},
      {"OBX", 5, "VARIES", hl7Version::v251}, {"TXA", 16, "ST", hl7Version::v251},
  };
  for (const sample& s : samples) {
    const auto t = fieldTypeOf(s.segment, s.field);
    ASSERT_TRUE(t.has_value()) << s.segment << "-" << s.field;
    EXPECT_EQ(t->type, s.type) << s.segment << "-" << s.field;
    EXPECT_EQ(t->since, s.since) << s.segment << "-" << s.field;
  }
  EXPECT_FALSE(fieldTypeOf("PID", 0).has_value());
  EXPECT_FALSE(fieldTypeOf("PID", 41).has_value());
  EXPECT_FALSE(fieldTypeOf("ZPI", 1).has_value());  // no Z segment is standard
}

}  // namespace
}  // namespace nimbrel
