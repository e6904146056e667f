// Site rules and the Safe Harbor profile through the library: what each setting
// changes, what it leaves, and errors as values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbrel/nimbrel.hpp"
#include "base/split.h"
#include "support/run.h"
#include "support/segments.h"

namespace nimbrel {
namespace {

constexpr std::string_view kSalt = "profile test";

std::string deidentified(const settings& s, std::string_view in) {
  const deidentifier d(s);
  const output out = d.process(in);
  EXPECT_TRUE(out.ok()) << out.text;
  return out.bytes;
}

settings harbor() { return {.salt = std::string(kSalt), .profile = "safe-harbor"}; }

settings withRules(std::string_view text) { return {.salt = std::string(kSalt), .rules = std::string(text)}; }

using testing::fieldOf;

constexpr std::string_view kAdt =
    "MSH|^~\\&|ADT|GH|LAB|GH|20240312083000||ADT^A01|MSG001|P|2.5.1\r"
    "EVN|A01|20240312083000|||||GH\r"
    "PID|1||4471203^^^GH^MR^^20190101||OKAFOR^AMARA^^^^^L^^^20200101&20301231||19300614|F|||"
    "1418 Linden Rd^^Dayton^OH^45419^USA^H^^Montgomery^4801~9 Main St^^Tiny^NH^03601||^PRN^PH^^1^937^5551234||||"
    "||319-55-8820\r"
    "PV1|1|I|3W||||||||||||||||V1001|||||||||||||||||||||||||20240310120000|20240312\r"
    "AL1|1|DA|PCN^Penicillin|SV|Hives|20150301\r"
    "ZPI|1|BAKER^JOHN|20240101^X|AB20240101|2024-01-01\r"
    "OBX|1|TX|NOTE||Call 937-555-1234 on 03/14/2024 or mail amara@mailhost.net; 92 yo, "
    "seen at 1418 Linden Rd, MRN 4471203.||||||F|||20240312091500\r";

TEST(Profile, StructuredDatesBecomeTheirYear) {
  const std::string out = deidentified(harbor(), kAdt);
  EXPECT_EQ(fieldOf(out, "MSH", 7), "2024");
  EXPECT_EQ(fieldOf(out, "MSH", 10), "MSG001") << "ACKs must still match";
  EXPECT_EQ(fieldOf(out, "EVN", 2), "2024");
  EXPECT_EQ(fieldOf(out, "PV1", 44), "2024");
  EXPECT_EQ(fieldOf(out, "PV1", 45), "2024");
  EXPECT_EQ(fieldOf(out, "AL1", 6), "2015");
  EXPECT_EQ(fieldOf(out, "OBX", 14), "2024");
}

TEST(Profile, BirthYearsOver89BecomeOneCategory) {
  // Born 1930, message of 2024: 94, written as 2024 - 90.
  EXPECT_EQ(fieldOf(deidentified(harbor(), kAdt), "PID", 7), "1934");
  std::string young(kAdt);
  young.replace(young.find("19300614"), 8, "19350101");  // 89 by year
  EXPECT_EQ(fieldOf(deidentified(harbor(), young), "PID", 7), "1935");
  std::string yearOnly(kAdt);
  yearOnly.replace(yearOnly.find("19300614"), 8, "1931");
  EXPECT_EQ(fieldOf(deidentified(harbor(), yearOnly), "PID", 7), "1934");
}

TEST(Profile, AddressesKeepStateCountryAndThreeDigits) {
  const std::string pid11 = fieldOf(deidentified(harbor(), kAdt), "PID", 11);
  const std::vector<std::string_view> reps = split(pid11, '~');
  ASSERT_EQ(reps.size(), 2u);
  const std::vector<std::string_view> a = split(reps[0], '^');
  ASSERT_EQ(a.size(), 10u);
  EXPECT_NE(a[0], "1418 Linden Rd");
  EXPECT_EQ(a[2], "") << "city";
  EXPECT_EQ(a[3], "OH");
  EXPECT_EQ(a[4], "454");
  EXPECT_EQ(a[5], "USA");
  EXPECT_EQ(a[8], "") << "county";
  EXPECT_EQ(a[9], "") << "census tract";
  // 036 holds 20,000 people or fewer.
  EXPECT_EQ(split(reps[1], '^')[4], "000");
}

// A segment that no version of the standard defines and no rule lists (a Z
// segment) is read as free text under the profile: the message's recorded names
// and identifiers and the patterns are replaced there. A standard segment no rule
// lists, and a Z segment that a rules file types, are not.
TEST(Profile, UnknownSegmentsAreFreeText) {
  const std::string in = std::string(kAdt) + "ZNK|1|OKAFOR, AMARA|call 937-555-1234|4471203\r" +
                         "DG1|1||OKAFOR\r";
  const std::string out = deidentified(harbor(), in);
  const std::string pid5 = fieldOf(out, "PID", 5);
  const std::vector<std::string_view> name = split(pid5, '^');  // the fake family and given names
  EXPECT_EQ(fieldOf(out, "ZNK", 2), std::string(name[0]) + ", " + std::string(name[1]));
  EXPECT_NE(fieldOf(out, "ZNK", 3), "call 937-555-1234");
  EXPECT_EQ(fieldOf(out, "ZNK", 4), fieldOf(out, "PID", 3).substr(0, 7));
  EXPECT_EQ(fieldOf(out, "DG1", 3), "OKAFOR") << "a standard segment no rule lists";
  // Not with the built-in rules, and not once a rules file types the segment.
  EXPECT_EQ(fieldOf(deidentified({.salt = std::string(kSalt)}, in), "ZNK", 2), "OKAFOR, AMARA");
  settings typed = harbor();
  typed.rules = "[fields]\n\"ZNK-4\" = \"id\"\n";
  const std::string typedOut = deidentified(typed, in);
  EXPECT_EQ(fieldOf(typedOut, "ZNK", 2), "OKAFOR, AMARA");
  EXPECT_EQ(fieldOf(typedOut, "ZNK", 4), fieldOf(typedOut, "PID", 3).substr(0, 7));
}

// In a segment whose meaning is unknown, a whole value with an identifier's
// shape is scrambled, unless it is recorded (the recorded fake then stands).
TEST(Profile, BareIdentifiersOfUnknownSegments) {
  struct bareCase {
    std::string_view value;
    bool changes;
  };
  constexpr bareCase cases[] = {
      {"930283932", true},      // an SSN's digits
      {"2176130472", true},     // a telephone number's
      {"WDG282964276", true},   // a member ID
      {"ZPB7556", true},        // a plate
      {"ZPB-7556", true},
      {"HL70063", false},       // a table's name
      {"8867-4", false},        // a code: too few digits without letters
      {"125.00", false},
      {"ESC", false},
      {"2024", false},
      {"Escort", false},
  };
  std::string z = "ZXX|1";
  for (const bareCase& c : cases) z.append("|").append(c.value);
  const std::string in = std::string(kAdt) + z + "|4471203^^MR\r";
  const std::string out = deidentified(harbor(), in);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string f = fieldOf(out, "ZXX", i + 2);
    EXPECT_EQ(f != cases[i].value, cases[i].changes) << cases[i].value << " -> " << f;
    EXPECT_EQ(f.size(), cases[i].value.size()) << f;
  }
  EXPECT_EQ(fieldOf(out, "ZXX", std::size(cases) + 2), fieldOf(out, "PID", 3).substr(0, 7) + "^^MR")
      << "the recorded MRN keeps its own fake";
  EXPECT_EQ(fieldOf(deidentified({.salt = std::string(kSalt)}, in), "ZXX", 2), "930283932") << "only under the profile";
}

// A software's version and binary ID read like dates and addresses as free text.
TEST(Profile, SoftwareVersionsStayWithAllFields) {
  const std::string in = "MSH|^~\\&|A|B|C|D|20240312083000||ORU^R01|M1|P|2.5.1\r"
                         "SFT|Acme Labs^L|10.12.2024|LabSys|4.10.12.24||20200101\r";
  settings s = harbor();
  s.allFields = true;
  s.providers = true;
  const std::string out = deidentified(s, in);
  EXPECT_EQ(fieldOf(out, "SFT", 2), "10.12.2024");
  EXPECT_EQ(fieldOf(out, "SFT", 4), "4.10.12.24");
}

TEST(Profile, WholeDatesInUnclaimedFieldsAndLaterComponents) {
  const std::string out = deidentified(harbor(), kAdt);
  EXPECT_EQ(fieldOf(out, "ZPI", 3), "2024^X");
  const std::string zpi4 = fieldOf(out, "ZPI", 4);  // not a whole date, but an identifier's shape
  EXPECT_TRUE(zpi4.size() == 10 && zpi4 != "AB20240101") << zpi4;
  // Not an HL7 date, but ZPI is a segment the standard does not define: its
  // fields are free text under the profile, where the date's pattern is found.
  EXPECT_EQ(fieldOf(out, "ZPI", 5), "2024");
  const std::string pid5 = fieldOf(out, "PID", 5);
  EXPECT_NE(pid5.find("^L^^^2020&2030"), std::string::npos) << pid5;
  const std::string pid3 = fieldOf(out, "PID", 3);
  EXPECT_NE(pid3.find("^^2019"), std::string::npos) << pid3;
}

TEST(Profile, FreeTextShapesAndRecordedValues) {
  const std::string obx5 = fieldOf(deidentified(harbor(), kAdt), "OBX", 5);
  for (std::string_view gone : {"937-555-1234", "03/14/2024", "amara@mailhost.net", "92 yo", "1418 Linden Rd", "4471203"})
    EXPECT_EQ(obx5.find(gone), std::string::npos) << gone << " in " << obx5;
  EXPECT_NE(obx5.find(" on 2024 "), std::string::npos) << obx5;
  EXPECT_NE(obx5.find("90+ yo"), std::string::npos) << obx5;
  EXPECT_NE(obx5.find("@example.com"), std::string::npos) << obx5;
  // A telephone number keeps its shape.
  const std::size_t call = obx5.find("Call ");
  ASSERT_NE(call, std::string::npos);
  const std::string phone = obx5.substr(call + 5, 12);
  EXPECT_EQ(phone[3], '-');
  EXPECT_EQ(phone[7], '-');
}

TEST(Profile, IsDeterministicAndLeavesDefaultsAlone) {
  EXPECT_EQ(deidentified(harbor(), kAdt), deidentified(harbor(), kAdt));
  const std::string plain = deidentified({.salt = std::string(kSalt)}, kAdt);
  EXPECT_EQ(fieldOf(plain, "MSH", 7), "20240312083000");
  EXPECT_EQ(fieldOf(plain, "AL1", 6), "20150301");
  EXPECT_EQ(fieldOf(plain, "ZPI", 3), "20240101^X");
}

// A segment `id` with `values` at their field numbers, the fields between empty.
std::string segmentWith(std::string_view id, std::initializer_list<std::pair<int, std::string_view>> values) {
  std::string seg(id);
  int at = 0;
  for (const auto& [field, value] : values) {
    for (; at < field; ++at) seg.push_back('|');
    seg.append(value);
  }
  return seg + "\r";
}

// Fields that no built-in rule lists take the kind of their HL7 data type, or
// of their row in the named list; what is not the patient's stays.
TEST(Profile, FieldsFollowTheirDataType) {
  const struct {
    std::string_view seg;
    int field;
    std::string_view value;
    bool changes;
  } cases[] = {
      {"PV1", 5, "PRE88120^^^GH^VN", true},         // CX: preadmit number
      {"PD1", 10, "DUP4471^^^GH^MR", true},         // CX
      {"NK1", 12, "NKE5512^^^GH^EI", true},         // CX
      {"NK1", 26, "OKAFOR^NNEKA", true},            // XPN: mother's maiden name
      {"GT1", 46, "(937)555-0101^PRN^PH", true},    // XTN
      {"IN1", 8, "GRP55120", true},                 // ST, named: group number
      {"IN1", 11, "Acme Widgets^L^12345", true},    // XON, named: the insured's employer
      {"IN2", 10, "MIL998877", true},               // ST, named: military ID
      {"ACC", 3, "I-95 exit 4, Dayton", true},      // ST, named: accident location
      {"SCH", 1, "APT20240312^GH", true},           // EI, named: appointment
      {"SPM", 2, "SP24-0012^GH", true},             // EIP, named: specimen
      {"TXA", 16, "okafor_4471203_20240312.pdf", true},  // ST, named: file name
      {"PV2", 12, "call back on 937-555-0101", true},    // ST, named: a description read as free text
      {"RXA", 16, "20250630", false},               // TS, named: a vaccine lot's expiration
      {"SFT", 6, "20200101", false},                // TS, named: software install date
      {"IN1", 4, "BLUE CROSS^L^BC01", false},       // XON of a payer
      {"OBX", 18, "PUMP7731^GH", true},             // EI, named: equipment, a pump on the patient as often as an analyser
      {"OBX", 3, "8867-4^Heart rate^LN", false},    // CE
  };
  std::string in = "MSH|^~\\&|A|B|C|D|20240312083000||ORU^R01|M1|P|2.5.1|||||||||PROFILE1^GH\r";
  for (const auto& c : cases) in += segmentWith(c.seg, {{c.field, c.value}});
  const std::string out = deidentified(harbor(), in);
  const std::string plain = deidentified({.salt = std::string(kSalt)}, in);
  const std::vector<std::string_view> got = testing::segments(out), before = testing::segments(in);
  const std::vector<std::string_view> unchanged = testing::segments(plain);
  ASSERT_EQ(got.size(), before.size());
  EXPECT_EQ(fieldOf(out, "MSH", 21), "PROFILE1^GH") << "MSH is never derived";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string f = fieldOf(std::string(got[i + 1]), c.seg, static_cast<std::size_t>(c.field));
    EXPECT_EQ(f != c.value, c.changes) << c.seg << "-" << c.field << ": " << f;
    EXPECT_EQ(unchanged[i + 1], before[i + 1]) << "the default run leaves " << c.seg << "-" << c.field;
  }
}

// OBX-5 takes the kind of the type OBX-2 names; ages, birth dates and the
// dates of vaccine information statements by OBX-3's code.
TEST(Profile, ObservationValuesFollowTheirType) {
  const struct {
    std::string_view obx2, obx3, obx6, value, expected;  // expected "*": changed, else the value that comes out
  } cases[] = {
      {"XPN", "NAME^Name", "", "SMITH^JOHN", "*"},
      {"CX", "ID^Identifier", "", "77120^^^GH^MR", "*"},
      {"XAD", "ADDR^Address", "", "9 Main St^^Dayton^OH^45419", "*"},
      {"XTN", "TEL^Phone", "", "^PRN^PH^^1^937^5550199", "*"},
      {"TS", "8601-7^Onset^LN", "", "20240301", "2024"},
      {"DT", "21112-8^Birth date^LN", "", "19300101", "1934"},
      {"DT", "29768-9^VIS publication date^LN", "", "20120202", "20120202"},
      {"DT", "29769-7^VIS presented date^LN", "", "20240311", "20240311"},
      {"NM", "30525-0^Age^LN", "a", "93", "90"},
      {"NM", "21612-7^Age reported^LN", "", "95", "90"},
      {"NM", "30525-0^Age^LN", "d", "93", "93"},
      {"NM", "30525-0^Age^LN", "a", "89", "89"},
      {"NM", "8867-4^Heart rate^LN", "/min", "93", "93"},
      {"NM", "LAB7^Lab value", "", "20240312", "20240312"},  // a number, not a date
      {"ED", "PDF^Report", "", "LAB^AP^PDF^Base64^JVBERi0xLjQK", "LAB^AP^PDF^Base64^"},
      {"RP", "IMG^Image", "", "1.2.840.113619.2.55^PACS^IM^DICOM", "^PACS^IM^DICOM"},
      {"ST", "NOTE^Note", "", "stable", "stable"},
      {"CE", "CODE^Code", "", "A^Positive^L", "A^Positive^L"},
  };
  std::string in = "MSH|^~\\&|A|B|C|D|20240312083000||ORU^R01|M1|P|2.5.1\r";
  for (const auto& c : cases) in += segmentWith("OBX", {{1, "1"}, {2, c.obx2}, {3, c.obx3}, {5, c.value}, {6, c.obx6}});
  const std::string out = deidentified(harbor(), in);
  const std::vector<std::string_view> got = testing::segments(out);
  ASSERT_EQ(got.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string f = fieldOf(std::string(got[i + 1]), "OBX", 5);
    if (c.expected == "*") {
      EXPECT_NE(f, c.value) << c.obx2;
    } else {
      EXPECT_EQ(f, c.expected) << c.obx2 << " " << c.obx3;
    }
  }
  // A master file's primary key is typed by MFE-5 the same way.
  const std::string mfe = deidentified(harbor(), "MSH|^~\\&|A|B|C|D|20240312083000||MFN^M02|M1|P|2.5.1\r" +
                                                     segmentWith("MFE", {{1, "MAD"}, {4, "4471203^^^GH^MR"}, {5, "CX"}}) +
                                                     segmentWith("MFE", {{1, "MAD"}, {4, "GLU^Glucose"}, {5, "CE"}}));
  const std::vector<std::string_view> mfes = testing::segments(mfe);
  ASSERT_EQ(mfes.size(), 3u);
  EXPECT_NE(fieldOf(std::string(mfes[1]), "MFE", 4), "4471203^^^GH^MR");
  EXPECT_EQ(fieldOf(std::string(mfes[2]), "MFE", 4), "GLU^Glucose");
  // A name an XPN value holds is recorded: free text later in the message loses it.
  const std::string note = deidentified(harbor(), std::string(in) + "NTE|1||SMITH called\r");
  EXPECT_EQ(fieldOf(note, "NTE", 3).find("SMITH"), std::string::npos) << fieldOf(note, "NTE", 3);
}

TEST(SiteRules, KeepTakesADerivedFieldOutAndAttachmentsCanBeKept) {
  const std::string in = "MSH|^~\\&|A|B|C|D|20240312083000||ORU^R01|M1|P|2.5.1\r" +
                         segmentWith("PV1", {{5, "PRE88120"}}) +
                         segmentWith("OBX", {{1, "1"}, {2, "ED"}, {5, "LAB^AP^PDF^Base64^JVBERi0x"}});
  settings s = harbor();
  s.rules = "[fields]\n\"PV1-5\" = \"keep\"\n[attachments]\nmode = \"keep\"\n";
  const std::string out = deidentified(s, in);
  EXPECT_EQ(fieldOf(out, "PV1", 5), "PRE88120");
  EXPECT_EQ(fieldOf(out, "OBX", 5), "LAB^AP^PDF^Base64^JVBERi0x");
  const std::string removed = deidentified(harbor(), in);
  EXPECT_NE(fieldOf(removed, "PV1", 5), "PRE88120");
  EXPECT_EQ(fieldOf(removed, "OBX", 5), "LAB^AP^PDF^Base64^");
}

TEST(SiteRules, FieldsOptionsAndKeep) {
  const std::string out = deidentified(withRules("[fields]\n\"ZPI-2\" = \"name\"\n\"OBX-5\" = \"keep\"\n\"PID-19\" = \"keep\"\n"
                                        "[options]\nproviders = true\n"),
                              kAdt);
  EXPECT_NE(fieldOf(out, "ZPI", 2), "BAKER^JOHN");
  EXPECT_EQ(fieldOf(out, "PID", 19), "319-55-8820");
  EXPECT_EQ(fieldOf(out, "OBX", 5), fieldOf(kAdt, "OBX", 5)) << "no rule: left alone";
  // The same name in free text elsewhere is replaced as a recorded name.
  const std::string nte = deidentified(withRules("[fields]\n\"ZPI-2\" = \"name\"\n"),
                              std::string(kAdt) + "NTE|1||John Baker called\r");
  EXPECT_EQ(fieldOf(nte, "NTE", 3).find("Baker"), std::string::npos);
}

TEST(SiteRules, ASiteFileAppliesAfterTheProfile) {
  settings s = harbor();
  s.rules = "[fields]\n\"PID-19\" = \"keep\"\n[dates]\nmode = \"shift\"\n";
  const std::string out = deidentified(s, kAdt);
  EXPECT_EQ(fieldOf(out, "PID", 19), "319-55-8820");
  EXPECT_EQ(fieldOf(out, "EVN", 2).size(), 14u) << "shifted, not reduced";
  EXPECT_NE(fieldOf(out, "EVN", 2), "20240312083000");
}

TEST(SiteRules, ErrorsAreValuesWithLines) {
  settings s = withRules("[fields]\n\"ZPI-2\" = \"nam\"\n");
  s.rulesName = "site.toml";
  const deidentifier d(s);
  const status& refused = d.check();
  EXPECT_EQ(refused.kind, errorKind::badRules);
  EXPECT_EQ(refused.text.rfind("site.toml:2: unknown kind \"nam\"", 0), 0u) << refused.text;
  const output out = d.process(kAdt);
  EXPECT_EQ(out.text, refused.text);
  EXPECT_EQ(out.kind, errorKind::badRules);
  EXPECT_TRUE(out.bytes.empty());
  struct collect final : sink {
    std::string got;
    void write(std::string_view b) override { got.append(b); }
  } c;
  stream st(d);
  EXPECT_EQ(st.feed(kAdt, c).text, refused.text);
  EXPECT_EQ(st.finish(c).text, refused.text);
  EXPECT_TRUE(c.got.empty());
  EXPECT_EQ(deidentifier({.salt = "x", .profile = "hipaa"}).check().text,
            "unknown profile \"hipaa\" (expected safe-harbor)");
  EXPECT_TRUE(deidentifier({.salt = "x"}).check().ok());
}

// Days between two YYYYMMDD dates, by the civil calendar.
int civilDays(std::string_view a, std::string_view b) {
  const auto days = [](std::string_view s) {
    const int y = std::stoi(std::string(s.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(4, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(6, 2))));
    return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}}.time_since_epoch().count();
  };
  return static_cast<int>(days(b) - days(a));
}

std::string visit(std::string_view mrn, std::string_view admit, std::string_view birth) {
  std::string pv1 = "PV1|1|I";
  for (int f = 3; f <= 44; ++f) pv1.append("|").append(f == 19 ? "V1" : f == 44 ? admit : "");
  return "MSH|^~\\&|A|B|C|D|" + std::string(admit) + "||ADT^A01|1|P|2.5.1\r" + "PID|1||" + std::string(mrn) +
         "^^^GH^MR||X^Y||" + std::string(birth) + "\r" + pv1 + "\r";
}

TEST(PatientShift, OneOffsetPerPatientAcrossMessages) {
  const settings s = withRules("[dates]\nmode = \"patient-shift\"\n[fields]\n\"PV1-44\" = \"date\"\n");
  const std::string a = deidentified(s, visit("4471203", "20240310", "19870614"));
  const std::string b = deidentified(s, visit("4471203", "20240420", "19870614"));
  const std::string other = deidentified(s, visit("5550001", "20240310", "19870614"));
  // The interval between a patient's dates holds, and the dates did move.
  EXPECT_EQ(civilDays(fieldOf(a, "PID", 7), fieldOf(a, "PV1", 44)), civilDays("19870614", "20240310"));
  EXPECT_EQ(civilDays(fieldOf(a, "PV1", 44), fieldOf(b, "PV1", 44)), civilDays("20240310", "20240420"));
  EXPECT_EQ(fieldOf(a, "PID", 7), fieldOf(b, "PID", 7));
  EXPECT_NE(fieldOf(a, "PID", 7), "19870614");
  const int shift = civilDays("19870614", fieldOf(a, "PID", 7));
  EXPECT_NE(shift, 0);
  EXPECT_LE(std::abs(shift), 365);
  EXPECT_NE(fieldOf(other, "PID", 7), fieldOf(a, "PID", 7)) << "another patient, another offset (by this salt)";
  // Without any patient identifier each date shifts on its own, as by default.
  const std::string nobody = visit("", "20240310", "19870614");
  EXPECT_EQ(deidentified(s, nobody), deidentified(withRules("[fields]\n\"PV1-44\" = \"date\"\n"), nobody));
}

TEST(PatientShift, TheShippedExampleMovesEveryDateTogether) {
  settings s = withRules(testing::readFile(testing::sourceDir() / "examples" / "rules" / "patient-shift.toml"));
  const deidentifier d(s);
  ASSERT_TRUE(d.check().ok()) << d.check().text;
  const std::string out = deidentified(s, visit("4471203", "20240310", "19870614"));
  EXPECT_EQ(civilDays(fieldOf(out, "MSH", 7), fieldOf(out, "PV1", 44)), 0);
  EXPECT_EQ(civilDays(fieldOf(out, "PID", 7), fieldOf(out, "PV1", 44)), civilDays("19870614", "20240310"));
}

}  // namespace
}  // namespace nimbrel
