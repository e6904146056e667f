// A result message whose notes repeat the patient's name, identifiers and social
// security number, through the real binary, end to end.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/split.h"
#include "hl7/syntax.h"
#include "scrub/keyed/wordlists.h"
#include "support/engine.h"
#include "support/run.h"
#include "support/segments.h"

namespace nimbrel {
namespace {

using testing::runNimbrel;
using testing::segments;
using values = std::map<std::string, std::string, std::less<>>;

// {NAME}, {NAME.cap} and {NAME.low} stand for a value in capitals, as a
// capitalised word and in lower case. The NTE before the PID segment sees the
// values that PID records later in the same message.
constexpr std::string_view kFirstMessage =
    R"(MSH|^~\&|LAB|GOOD HEALTH HOSPITAL|EHR|GHH|20240305101500||ORU^R01^ORU_R01|MSG20001|P|2.5.1)" "\r"
    R"(NTE|1|L|{LAST.cap} phoned before the visit about MRN {MRN}.)" "\r"
    R"(PID|1||{MRN}^^^GHH^MR||{LAST}^{FIRST}^{MI}|||M||||||||||{ACCT}^^^GHH^AN|{SSN})" "\r"
    R"(OBR|1|||CBC^Complete blood count^L|||20240305100000||||||{FIRST.cap} {LAST.cap} (MRN:{MRN}, SSN {SSN}) reports fatigue; {LAST.low}|||D4471^WELBY^MARCUS^^^DR)" "\r"
    R"(OBX|1|TX|NOTE^Clinical note^L||{LAST},{FIRST} seen; acct #{ACCT}~{FIRST.low} {LAST.low}^{SSN}\.br\{LAST.cap}\.br\{ACCT.low}||||||F)" "\r"
    R"(NTE|2|L|{MRN})" "\r";

// Records another patient only: the first patient's values stay in its notes.
constexpr std::string_view kSecondMessage =
    R"(MSH|^~\&|LAB|GOOD HEALTH HOSPITAL|EHR|GHH|20240305103000||ORU^R01^ORU_R01|MSG20002|P|2.5.1)" "\r"
    R"(PID|1||{MRN2}^^^GHH^MR||{LAST2}^{FIRST2})" "\r"
    R"(OBR|1|||CBC^Complete blood count^L|||20240305102000||||||{LAST.cap} {FIRST.cap}, MRN {MRN}, SSN {SSN}; seen with {LAST2.cap})" "\r"
    R"(NTE|1|L|{LAST},{FIRST} acct {ACCT}; {FIRST2} {MRN2})" "\r";

const values kOriginals = {{"LAST", "KOWALCZYK"}, {"FIRST", "BARTHOLOMEW"}, {"MI", "R"},
                           {"MRN", "483920"},     {"ACCT", "AC77123"},       {"SSN", "123-45-6789"},
                           {"LAST2", "ABERNATHY"}, {"FIRST2", "QUENTIN"},    {"MRN2", "771234"}};

std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The text of one placeholder, in its form.
std::string form(const std::string& value, std::string_view suffix) {
  if (suffix == ".low") return lowerAscii(value);
  if (suffix == ".cap") return value.substr(0, 1) + lowerAscii(value.substr(1));
  return value;
}

// `fakes` (by name) take the place of the originals, in the case of each form.
std::string render(std::string_view tmpl, const values& fakes) {
  std::string out;
  for (std::size_t i = 0; i < tmpl.size();) {
    const std::size_t open = tmpl.find('{', i);
    out.append(tmpl.substr(i, open - i));
    if (open == std::string_view::npos) break;
    const std::size_t close = tmpl.find('}', open);
    const std::string_view ph = tmpl.substr(open + 1, close - open - 1);
    const std::string_view name = ph.substr(0, ph.find('.'));
    const std::string_view suffix = ph.substr(name.size());
    const std::string original = form(kOriginals.find(name)->second, suffix);
    const auto fake = fakes.find(name);
    out.append(fake == fakes.end() ? original : matchCase(original, fake->second));
    i = close + 1;
  }
  return out;
}

std::string component(std::string_view seg, std::size_t field, std::size_t comp) {
  const std::vector<std::string_view> f = split(seg, '|');
  if (field >= f.size()) return {};
  const std::vector<std::string_view> c = split(f[field], '^');
  return comp < c.size() ? std::string(c[comp]) : std::string();
}

class ResultEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::runResult r =
        runNimbrel({"-salt", "e2e", "-"}, render(kFirstMessage, {}) + render(kSecondMessage, {}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    out = r.out;
    const std::vector<std::string_view> segs = segments(out);
    ASSERT_EQ(segs.size(), 10u);
    first = out.substr(0, out.find("MSH", 1));
    // What the structured fields became is what the notes must receive.
    const std::string_view pid = segs[2], pid2 = segs[7];
    fakes1 = {{"LAST", component(pid, 5, 0)}, {"FIRST", component(pid, 5, 1)},
              {"MI", component(pid, 5, 2)},   {"MRN", component(pid, 3, 0)},
              {"ACCT", component(pid, 18, 0)}, {"SSN", component(pid, 19, 0)}};
    fakes2 = {{"LAST2", component(pid2, 5, 0)}, {"FIRST2", component(pid2, 5, 1)},
              {"MRN2", component(pid2, 3, 0)}};
  }

  std::string out, first;
  values fakes1, fakes2;
};

TEST_F(ResultEndToEndTest, NoRecordedValueRemainsInTheFirstMessage) {
  const std::string upper = upperAscii(first);
  for (const char* name : {"LAST", "FIRST", "MRN", "ACCT", "SSN"}) {
    const std::string& v = kOriginals.find(name)->second;
    EXPECT_EQ(upper.find(v), std::string::npos) << v;
    EXPECT_NE(fakes1[name], v) << name;
  }
}

TEST_F(ResultEndToEndTest, NotesGetTheFakesAndEveryOtherByteStays) {
  EXPECT_EQ(out, render(kFirstMessage, fakes1) + render(kSecondMessage, fakes2));
}

TEST_F(ResultEndToEndTest, SecondMessageKeepsWhatItDoesNotRecord) {
  const std::string second = out.substr(first.size());
  for (const char* kept : {"Kowalczyk Bartholomew, MRN 483920, SSN 123-45-6789",
                           "KOWALCZYK,BARTHOLOMEW acct AC77123"})
    EXPECT_NE(second.find(kept), std::string::npos) << kept;
  EXPECT_EQ(upperAscii(second).find("ABERNATHY"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel
