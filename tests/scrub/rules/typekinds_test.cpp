// Rules derived from the HL7 data types: what each field of a standard segment
// gets, what wins over the derivation, and the kinds of typed values.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "scrub/rules/fieldtypes.h"
#include "scrub/rules/rules.h"
#include "scrub/rules/typekinds.h"

namespace nimbrel {
namespace {

siteRules derived(std::initializer_list<fieldChange> fields = {}) {
  siteRules r;
  r.standardTypes = true;
  r.fields = fields;
  return r;
}

std::optional<kind> kindIn(const ruleSet& rs, std::string_view seg, int field) {
  const segmentRules* s = rs.find(seg);
  return s == nullptr ? std::nullopt : s->kindOf(field);
}

TEST(TypeKinds, FieldsNoRuleListsTakeTheirTypesKind) {
  const ruleSet rs(derived());
  const ruleSet plain{siteRules{}};
  const struct {
    std::string_view seg;
    int field;
    std::optional<kind> k;
  } cases[] = {
      {"PV1", 5, kind::id},          // CX: preadmit number
      {"PD1", 10, kind::id},         // CX
      {"NK1", 26, kind::name},       // XPN
      {"GT1", 46, kind::telecom},    // XTN
      {"PID", 40, kind::telecom},    // XTN, v2.7
      {"ACC", 11, kind::address},    // XAD
      {"EVN", 2, kind::date},        // TS
      {"AIS", 4, kind::date},        // TS
      {"ORC", 12, kind::provider},   // XCN, built-in
      {"TXA", 22, kind::provider},   // PPN
      {"STF", 41, kind::attachment}, // ED
      {"TQ1", 11, kind::freeText},   // TX
      {"SCH", 1, kind::id},          // EI, named
      {"SPM", 2, kind::id},          // EIP, named
      {"OBR", 29, kind::order},      // EIP, named
      {"IN1", 8, kind::otherId},     // ST, named: group number
      {"IN2", 10, kind::otherId},    // ST, named: military ID
      {"TXA", 16, kind::otherId},    // ST, named: file name
      {"IN1", 11, kind::organisation},  // XON of the insured's employer
      {"RXA", 16, kind::verbatim},   // TS, named: not the patient's date
      {"SFT", 2, kind::verbatim},    // ST, named: a version, no free text even with -all-fields
      {"NK1", 38, kind::drop},       // ST, named: birth place
      {"PID", 19, kind::ssn},        // built-in wins
      {"OBX", 5, kind::freeText},    // built-in, read by OBX-2 in the walk
      {"MFE", 4, kind::freeText},    // VARIES: read by MFE-5
      {"OBX", 18, kind::id},         // EI, named: equipment on the patient, or an analyser
      {"IN1", 4, std::nullopt},      // XON of the payer
      {"OBX", 3, std::nullopt},      // CE
      {"PID", 8, std::nullopt},      // IS
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kindIn(rs, c.seg, c.field), c.k) << c.seg << "-" << c.field;
    // Without the option the built-in table alone holds.
    EXPECT_EQ(kindIn(plain, c.seg, c.field), kindIn(ruleSet::builtIn(), c.seg, c.field)) << c.seg << "-" << c.field;
  }
  EXPECT_EQ(rs.msh(), nullptr) << "no MSH field is derived (MSH-21 is an EI, MSH-7 a TS)";
  EXPECT_EQ(rs.find("ZPI"), nullptr);
  EXPECT_TRUE(rs.standardTypes);
  EXPECT_FALSE(plain.standardTypes);
}

// Every derived rule comes from the tables, and every row of the tables gives a
// rule where no built-in one stands: -print-rules and the README agree.
TEST(TypeKinds, TheRuleTableIsTheTablesOwn) {
  const ruleSet rs(derived());
  for (const fieldType& t : fieldTypes()) {
    if (t.segment == "MSH") continue;
    const std::optional<kind> builtIn = kindIn(ruleSet::builtIn(), t.segment, t.field);
    const std::optional<kind> expected = builtIn ? builtIn : derivedKind(t.segment, t.field, t.type);
    const std::optional<kind> got = kindIn(rs, t.segment, t.field);
    if (typedValueOf(t.segment) != nullptr && typedValueOf(t.segment)->field == t.field) {
      EXPECT_EQ(got, kind::freeText) << t.segment << "-" << t.field;
    } else {
      EXPECT_EQ(got, expected) << t.segment << "-" << t.field;
    }
  }
  for (const namedField& n : namedFields())
    EXPECT_TRUE(fieldTypeOf(n.seg, n.field).has_value()) << n.seg << "-" << n.field << " is no field of the standard";
  const std::string table = fieldTable(rs);
  EXPECT_NE(table.find("| SCH | 1, 2, 4, 23, 24 | identifier |"), std::string::npos) << table;
  EXPECT_NE(table.find("| RXA | 16 | kept |"), std::string::npos) << table;
  EXPECT_NE(table.find("| OBX | 5 | as OBX-2 names |"), std::string::npos) << table;
  EXPECT_NE(table.find("(XTN-9, 10, 11, 17)"), std::string::npos) << table;
}

TEST(TypeKinds, TheFileWinsOverTheDerivation) {
  const ruleSet rs(derived({{"SCH", 1, "date", 1}, {"PV1", 5, "keep", 2}, {"OBX", 5, "name", 3}, {"MFE", 4, "keep", 4}}));
  EXPECT_EQ(kindIn(rs, "SCH", 1), kind::date);
  EXPECT_FALSE(kindIn(rs, "PV1", 5).has_value()) << "keep takes a derived field out";
  EXPECT_EQ(kindIn(rs, "OBX", 5), kind::name);
  EXPECT_EQ(rs.find("OBX")->typed, nullptr) << "a kind the file gives is not read from OBX-2";
  EXPECT_EQ(rs.find("MFE")->typed, nullptr);
  const ruleSet typed(derived());
  ASSERT_NE(typed.find("OBX")->typed, nullptr);
  EXPECT_EQ(typed.find("OBX")->typed->typeField, 2);
  EXPECT_EQ(ruleSet(siteRules{}).find("OBX")->typed, nullptr) << "without the option OBX-5 is free text";
}

TEST(TypeKinds, TypedValuesTakeTheKindOfTheirType) {
  const struct {
    std::string_view type, code, units;
    kind k;
  } cases[] = {
      {"XPN", "", "", kind::name},          {"CX", "", "", kind::id},
      {"XAD", "", "", kind::address},       {"TN", "", "", kind::telecom},
      {"XTN", "", "", kind::telecom},       {"ED", "", "", kind::attachment},
      {"RP", "", "", kind::attachment},     {"XCN", "", "", kind::provider},
      {"DT", "", "", kind::date},           {"TS", "8601-7", "", kind::date},
      {"DTM", "21112-8", "", kind::birthDate},  {"DT", "29768-9", "", kind::verbatim},
      {"TS", "29769-7", "", kind::verbatim},    {"NM", "30525-0", "a", kind::age},
      {"NM", "21612-7", "yr", kind::age},   {"NM", "29553-5", "", kind::age},
      {"NM", "30525-0", "Years", kind::age},    {"NM", "30525-0", "YR", kind::age},
      {"NM", "30525-0", "yr.", kind::verbatim}, {"NM", "30525-0", "wk", kind::verbatim},
      {"NM", "30525-0", "d", kind::verbatim},   {"NM", "30525-0", "mo", kind::verbatim},
      {"NM", "2345-7", "mg/dL", kind::verbatim}, {"ST", "", "", kind::freeText},
      {"TX", "", "", kind::freeText},       {"CE", "", "", kind::freeText},
      {"CWE", "", "", kind::freeText},      {"SN", "", "", kind::freeText},
      {"", "", "", kind::freeText},         {"xpn", "", "", kind::freeText},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOfTypedValue(c.type, c.code, c.units), c.k) << c.type << " " << c.code;
  // The walk reads the code and the units only where they can change the kind.
  for (std::string_view t : {"NM", "DT", "DTM", "TS", "DR"}) EXPECT_TRUE(typeReadsCode(t)) << t;
  for (std::string_view t : {"ST", "XPN", "CE", "ED", ""}) EXPECT_FALSE(typeReadsCode(t)) << t;
  EXPECT_TRUE(codeReadsUnits("30525-0"));
  EXPECT_FALSE(codeReadsUnits("21112-8"));
  EXPECT_FALSE(codeReadsUnits(""));
}

}  // namespace
}  // namespace nimbrel
