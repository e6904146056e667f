// A realistic admission message through the real binary, end to end.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/split.h"
#include "hl7/syntax.h"
#include "support/run.h"
#include "support/segments.h"

namespace nimbrel {
namespace {

using testing::runNimbrel;
using testing::fieldIn;
using testing::segments;

constexpr std::string_view kAdmission =
    R"(MSH|^~\&|ADT1|GOOD HEALTH HOSPITAL|GHH LAB|GHH|20240301083000||ADT^A01^ADT_A01|MSG00001|P|2.5.1)" "\r"
    R"(EVN|A01|20240301083000|||OP4471^KESSLER^WANDA|20240301082500)" "\r"
    R"(PID|1||PAT7734521^^^GHH^MR~998877665^^^SSA^SS||QUARTERMAINE^ELOISE^R^^MS^^L|HARMSWORTH^ANNIKA|19620320|F||2106-3^White^HL70005|417 Juniper Lane^Apt 12B^Greensboro^NC^27401-1020^USA^H|GL|(919)867-5309^PRN^PH^^1^919^8675309~^NET^Internet^eloise.quartermaine@mailhost.example.net|(919)555-0142^WPN^PH^^1^919^5550142^77|EN|M||ACCT40091^^^GHH^AN|444-33-3333|QX1234567^NC^20280320||N^Not Hispanic^HL70189|Memphis Baptist Hospital|N)" "\r"
    R"(PD1|||GOOD HEALTH CLINIC^^GHC1|PCP5521^FENWICK^HORATIO^T^^DR^MD)" "\r"
    R"(NK1|1|QUARTERMAINE^BARNABY^J|SPO^Spouse^HL70063|417 Juniper Lane^Apt 12B^Greensboro^NC^27401-1020^USA|(919)867-5309^PRN^PH|(919)555-0177^WPN^PH||||||||||19590704)" "\r"
    R"(PV1|1|I|4E^412^01^GHH||||004777^OSTROWSKI^GRETA^M^^DR^MD|||MED|||||||||VN88120^^^GHH^VN|||||||||||||||||||||||||20240301083000)" "\r"
    R"(AL1|1|DA|PENICILLIN^Penicillin^RXNORM|SV|Hives)" "\r"
    R"(GT1|1|GUAR30017|QUARTERMAINE^BARNABY^J|QUARTERMAINE^ELOISE^R|417 Juniper Lane^Apt 12B^Greensboro^NC^27401-1020^USA|(919)867-5309|(919)555-0177|19590704|M||SPO|555-66-7777)" "\r"
    R"(IN1|1|BCBS-PPO|INSCO44|BLUE CROSS BLUE SHIELD||||||||20240101||||QUARTERMAINE^ELOISE^R|SEL|19620320|417 Juniper Lane^Apt 12B^Greensboro^NC^27401-1020^USA|||||||||||||||||POL9938271|||||||||||||INSD55120)" "\r"
    R"(IN2|EMP66120|444-33-3333)" "\r";

std::string_view segmentOf(std::string_view text, std::string_view id) {
  for (std::string_view s : segments(text))
    if (s.substr(0, 4) == std::string(id) + "|") return s;
  return {};
}

std::string scrubbed(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"-salt", "e2e"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("-");
  const testing::runResult r = runNimbrel(args, kAdmission);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

TEST(AdmissionEndToEndTest, RemovesWhatIdentifiesThePatientAndRelatives) {
  const std::string out = scrubbed();
  for (const char* gone : {"QUARTERMAINE", "ELOISE", "HARMSWORTH", "ANNIKA", "BARNABY", "Juniper",
                           "867-5309", "8675309", "555-0142", "5550142", "555-0177", "eloise",
                           "444-33-3333", "555-66-7777", "19620320", "19590704", "QX1234567", "Memphis",
                           "PAT7734521", "998877665", "ACCT40091", "GUAR30017", "POL9938271"}) {
    EXPECT_EQ(out.find(gone), std::string::npos) << gone;
  }
  EXPECT_EQ(fieldIn(out, "PID", 23), "");
  EXPECT_EQ(fieldIn(out, "PID", 24), "N");
  EXPECT_EQ(fieldIn(out, "PID", 8), "F");
}

TEST(AdmissionEndToEndTest, KeepsStructureAndUnlistedSegments) {
  const std::string out = scrubbed();
  const std::vector<std::string_view> in = segments(kAdmission), got = segments(out);
  ASSERT_EQ(got.size(), in.size());
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(out.back(), '\r');
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(got[i].substr(0, 4), in[i].substr(0, 4));
    EXPECT_EQ(split(got[i], '|').size(), split(in[i], '|').size()) << in[i].substr(0, 3);
  }
  for (const char* id : {"MSH", "EVN", "AL1"}) EXPECT_EQ(segmentOf(out, id), segmentOf(kAdmission, id)) << id;
}

TEST(AdmissionEndToEndTest, SameValueSameFakeAcrossSegments) {
  const std::string out = scrubbed();
  EXPECT_EQ(fieldIn(out, "PID", 5), fieldIn(out, "IN1", 16) + "^^MS^^L");
  EXPECT_EQ(fieldIn(out, "GT1", 4), fieldIn(out, "IN1", 16));
  EXPECT_EQ(fieldIn(out, "GT1", 3), fieldIn(out, "NK1", 2));
  EXPECT_EQ(fieldIn(out, "IN1", 18), fieldIn(out, "PID", 7));
  EXPECT_EQ(fieldIn(out, "GT1", 8), fieldIn(out, "NK1", 16));
  EXPECT_EQ(fieldIn(out, "IN2", 2), fieldIn(out, "PID", 19));
  EXPECT_EQ(fieldIn(out, "NK1", 4), fieldIn(out, "GT1", 5));
  EXPECT_EQ(fieldIn(out, "NK1", 4), fieldIn(out, "IN1", 19));
  EXPECT_EQ(fieldIn(out, "PID", 11), fieldIn(out, "NK1", 4) + "^H");
  EXPECT_EQ(scrubbed(), out);  // and the same on every run
}

TEST(AdmissionEndToEndTest, ProviderNamesChangeOnlyWhenAsked) {
  const std::string plain = scrubbed();
  for (const char* kept : {"004777^OSTROWSKI^GRETA^M^^DR^MD", "PCP5521^FENWICK^HORATIO^T^^DR^MD"})
    EXPECT_NE(plain.find(kept), std::string::npos) << kept;

  const std::string withProviders = scrubbed({"-providers"});
  for (const char* gone : {"004777", "OSTROWSKI", "GRETA", "PCP5521", "FENWICK", "HORATIO"})
    EXPECT_EQ(withProviders.find(gone), std::string::npos) << gone;
  EXPECT_EQ(split(fieldIn(withProviders, "PV1", 7), '^').size(), 7u);
  // Everything but the provider fields comes out as without the option.
  const std::vector<std::string_view> a = segments(plain), b = segments(withProviders);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string_view id = a[i].substr(0, 3);
    if (id == "PV1" || id == "PD1") continue;
    EXPECT_EQ(a[i], b[i]) << id;
  }
  EXPECT_EQ(scrubbed({"-providers"}), withProviders);
}

}  // namespace
}  // namespace nimbrel
