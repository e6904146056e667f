// Permuted identifiers end to end: no two patients share a pseudonym, and
// everything that repeats an identifier's fake (free text, -all-fields, the
// memory of recorded values, reports, the command line) repeats the permuted one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <nimbrel/nimbrel.hpp>

#include <set>
#include <string>
#include <string_view>

#include "support/run.h"

namespace nimbrel {
namespace {

constexpr std::string_view kPermute = "[identifiers]\nmode = \"permute\"\n";

// PID-3 of each message of `out`.
std::set<std::string> patientIds(std::string_view out, std::size_t& messages) {
  std::set<std::string> ids;
  messages = 0;
  for (std::size_t at = out.find("PID|"); at != std::string_view::npos; at = out.find("PID|", at + 1)) {
    const std::size_t from = at + 7;  // past "PID|1||"
    ids.emplace(out.substr(from, out.find('^', from) - from));
    ++messages;
  }
  return ids;
}

// 200,000 distinct seven-digit MRNs: the scrambler merges some patients by
// chance (about n^2 / 2N pairs), the permutation none.
TEST(PermutedIdentifiers, TwoHundredThousandPatientsKeepTwoHundredThousandPseudonyms) {
  constexpr std::size_t kPatients = 200000;
  std::string in;
  in.reserve(kPatients * 64);
  for (std::size_t i = 0; i < kPatients; ++i) {
    const std::string mrn = std::to_string(1000000 + (i * 7919) % 9000000);  // distinct: 7919 is prime to 9000000
    in.append("MSH|^~\\&|A|B|C|D|20260101||ADT^A01|").append(std::to_string(i)).append("|P|2.5\r");
    in.append("PID|1||").append(mrn).append("^^^HOSP^MR||DOE^JOHN\r");
  }
  std::size_t messages = 0;
  const output permuted = deidentifier({.salt = "linkage", .rules = std::string(kPermute)}).process(in);
  ASSERT_TRUE(permuted.ok()) << permuted.text;
  EXPECT_EQ(patientIds(permuted.bytes, messages).size(), kPatients);
  EXPECT_EQ(messages, kPatients);
  const output scrambled = deidentifier({.salt = "linkage"}).process(in);
  ASSERT_TRUE(scrambled.ok());
  const std::size_t distinct = patientIds(scrambled.bytes, messages).size();
  EXPECT_LT(distinct, kPatients - 1000);  // about 1,960 fewer at these sizes
  EXPECT_GT(distinct, kPatients - 3000);
}

// One message where an MRN, an account number and an SSN recur in free text and
// in a field no rule lists (-all-fields): each recurrence is the field's fake,
// which is not the scrambler's.
constexpr std::string_view kRecurring =
    "MSH|^~\\&|A|B|C|D|20260101||ADT^A01|1|P|2.5\r"
    "PID|1||4455667^^^HOSP^MR||DOE^JOHN||19800101|M||||||||||88776655|123-45-6789\r"
    "ZXX|4455667\r"
    "NTE|1||MRN 4455667, account 88776655, SSN 123-45-6789\r";

std::string fieldOf(std::string_view message, std::string_view seg, int n) {
  std::size_t at = message.find(std::string(seg) + "|");
  for (int i = 0; i < n; ++i) at = message.find('|', at) + 1;
  return std::string(message.substr(at, message.find_first_of("|^\r", at) - at));
}

TEST(PermutedIdentifiers, EveryRecurrenceFollowsTheField) {
  const output p = deidentifier({.salt = "s", .allFields = true, .rules = std::string(kPermute)}).process(kRecurring);
  const output s = deidentifier({.salt = "s", .allFields = true}).process(kRecurring);
  ASSERT_TRUE(p.ok() && s.ok());
  const std::string mrn = fieldOf(p.bytes, "PID", 3), account = fieldOf(p.bytes, "PID", 18);
  const std::string ssn = fieldOf(p.bytes, "PID", 19);
  EXPECT_NE(mrn, fieldOf(s.bytes, "PID", 3));
  EXPECT_NE(ssn, fieldOf(s.bytes, "PID", 19));
  EXPECT_EQ(fieldOf(p.bytes, "ZXX", 1), mrn);
  EXPECT_EQ(fieldOf(p.bytes, "NTE", 3), "MRN " + mrn + ", account " + account + ", SSN " + ssn);
  EXPECT_EQ(ssn.size(), 11u);
  EXPECT_EQ(ssn[3], '-');
}

// The report says which mode ran and counts what it permuted, the small shapes
// apart; the object counts those across calls, for the command line's warning.
TEST(PermutedIdentifiers, ReportsAndTheObjectCountSmallShapes) {
  constexpr std::string_view kSmall =
      "MSH|^~\\&|A|B|C|D|20260101||ADT^A01|1|P|2.5\r"
      "PID|1||4455^^^HOSP^MR~44556677^^^HOSP^MR||DOE^JOHN\r";
  const deidentifier d({.salt = "s", .rules = std::string(kPermute)});
  report r;
  ASSERT_TRUE(d.process(kSmall, r).ok());
  ASSERT_TRUE(d.process(kSmall).ok());
  const nlohmann::json j = nlohmann::json::parse(r.json(d));
  EXPECT_EQ(j["identifiers"], nlohmann::json({{"mode", "permute"}, {"permuted", 2}, {"small_domain", 1}}));
  EXPECT_EQ(d.smallShapeIdentifiers(), 2u);
  const deidentifier plain({.salt = "s"});
  report q;
  ASSERT_TRUE(plain.process(kSmall, q).ok());
  EXPECT_EQ(nlohmann::json::parse(q.json(plain))["identifiers"],
            nlohmann::json({{"mode", "scramble"}, {"permuted", 0}, {"small_domain", 0}}));
  EXPECT_EQ(plain.smallShapeIdentifiers(), 0u);
}

// The command line warns of small shapes before its summary line, which stays
// last; the profile permutes.
TEST(PermutedIdentifiers, TheCommandLineWarnsOfSmallShapes) {
  const testing::tempDir dir;
  testing::writeFile(dir.path() / "in.hl7",
                     "MSH|^~\\&|A|B|C|D|20260101||ADT^A01|1|P|2.5\rPID|1||4455^^^HOSP^MR||DOE^JOHN\r");
  const testing::runResult r = testing::runNimbrel(
      {"-salt", "s", "-profile", "safe-harbor", "-o", (dir.path() / "out").string(), (dir.path() / "in.hl7").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "nimbrel: warning: 1 identifier permuted with a shape of fewer than a million values (such as four "
            "digits): each keeps a fake of its own, but among so few values a fake is easily traced back\n"
            "nimbrel: 1 files ok, 0 errors\n");
  const testing::runResult quiet = testing::runNimbrel({"-salt", "s", "-"}, "MSH|^~\\&|A\rPID|1||4455\r");
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace nimbrel
