// Names and recorded values in free text under rules that find names (the
// safe-harbor profile), through the library: what no field recorded, recorded
// values in other shapes, and the records of earlier messages of one input.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/nimbrel.hpp"
#include "support/segments.h"

namespace nimbrel {
namespace {

using testing::fieldOf;

constexpr std::string_view kFirst =
    "MSH|^~\\&|A|B|||20240101||ADT^A01|1|P|2.5\r"
    "PID|1||0012345^^^H^MR||LY^JOHN||19800101|M||||||||||AC123456\r"
    "NK1|1|GARCIA-LOPEZ^MARIA|SIS\r"
    "NK1|2|MÜLLER^HANS|BRO\r"
    "NTE|1||Mr. Ly and John Ly; Garcia and LOPEZ; mrn 12345, acct 123456; scan doe_x_0012345.pdf; MRN0012345\r"
    "NTE|2||His wife Ana Kowalczyk, sister Maria, escorted by Piotr\r";
constexpr std::string_view kSecond =
    "MSH|^~\\&|A|B|||20240102||ADT^A08|2|P|2.5\r"
    "PID|1||0099999^^^H^MR||ROE^JANE\r"
    "NTE|1||Garcia phoned; Müller called\r";

std::string run(std::string_view in, std::string_view profile = "safe-harbor") {
  const deidentifier d({.salt = "s", .profile = std::string(profile)});
  const output out = d.process(in);
  EXPECT_TRUE(out.ok()) << out.text;
  return out.bytes;
}

bool holdsWord(const std::string& text, const std::string& word) {
  return std::regex_search(text, std::regex("(^|[^A-Za-z0-9])" + word + "($|[^A-Za-z0-9])", std::regex::icase));
}

TEST(NamesInText, NoneSurvivesInAnyShape) {
  const std::string out = run(std::string(kFirst) + std::string(kSecond));
  const std::string notes = fieldOf(out, "NTE", 3) + " | " + out.substr(out.find("NTE|2|"));
  for (const char* word : {"Ly", "Garcia", "Lopez", "Maria", "12345", "123456", "0012345", "Kowalczyk", "Ana", "Piotr"})
    EXPECT_FALSE(holdsWord(notes, word)) << word << " in " << notes;
  // The glued and file-name shapes keep their letters around the fake.
  EXPECT_NE(notes.find("MRN"), std::string::npos) << notes;
  EXPECT_NE(notes.find(".pdf"), std::string::npos) << notes;
  // The short family name gets the fake its field got, in the text's case.
  std::string family = fieldOf(out, "PID", 5).substr(0, fieldOf(out, "PID", 5).find('^'));
  for (std::size_t i = 1; i < family.size(); ++i) family[i] = static_cast<char>(std::tolower(family[i]));
  EXPECT_NE(notes.find("Mr. " + family + " and"), std::string::npos) << family << " / " << notes;
  EXPECT_NE(notes.find(" " + family + "; "), std::string::npos) << family << " / " << notes;
  // The second message's note: a half of a name that only the first message recorded.
  const std::string later = fieldOf(out.substr(out.find("ADT^A08")), "NTE", 3);
  EXPECT_EQ(later.find("Garcia"), std::string::npos) << out;
  EXPECT_EQ(later.find("Müller"), std::string::npos) << out;
}

TEST(NamesInText, OnlyUnderRulesThatAskAndWithinOneInput) {
  // A new input remembers nothing of the last one.
  EXPECT_NE(run(kSecond).find("Garcia phoned"), std::string::npos);
  // Without the profile, free text keeps what only these rules find.
  const std::string plain = run(kFirst, "");
  EXPECT_NE(plain.find("Mr. Ly and"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Garcia and"), std::string::npos) << plain;
  EXPECT_NE(plain.find("escorted by Piotr"), std::string::npos) << plain;
}

}  // namespace
}  // namespace nimbrel
