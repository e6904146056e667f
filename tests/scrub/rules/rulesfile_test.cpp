// Reading site rules files: what a good file gives, and the one clear error with
// its line that every kind of bad file gives.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "scrub/rules/rulesfile.h"
#include "scrub/rules/safeharbor.h"

namespace nimbrel {
namespace {

constexpr std::array<std::string_view, 4> kKinds{"name", "id", "date", "birth-date"};

rulesRead readSite(std::string_view text) { return readRules(text, "site.toml", kKinds); }

TEST(RulesFile, ReadsFieldsOptionsAndModes) {
  const rulesRead r = readSite(R"(# site rules
[fields]
"ZPI-3" = "name"
ZID-2 = "id"
"OBX-5" = "keep"
"MSH-7" = "date"
types = "standard"

[options]
providers = true
all-fields = false

[dates]
mode = "patient-shift"
components = true

[addresses]
mode = "safe-harbor"

[attachments]
mode = "keep"

[identifiers]
mode = "permute"

[free-text]
patterns = true
record-all = false
)");
  ASSERT_TRUE(r.ok()) << r.error.text();
  ASSERT_EQ(r.rules.fields.size(), 4u);
  // In the order of the file, each with its line.
  EXPECT_EQ(r.rules.fields[0].segment, "ZPI");
  EXPECT_EQ(r.rules.fields[0].field, 3);
  EXPECT_EQ(r.rules.fields[0].kind, "name");
  EXPECT_EQ(r.rules.fields[0].line, 3);
  EXPECT_EQ(r.rules.fields[1].segment, "ZID");
  EXPECT_EQ(r.rules.fields[2].kind, "keep");
  EXPECT_EQ(r.rules.fields[3].segment, "MSH");
  EXPECT_EQ(r.rules.providers, true);
  EXPECT_EQ(r.rules.allFields, false);
  EXPECT_FALSE(r.rules.keepAcc.has_value());
  EXPECT_EQ(r.rules.dates, dateMode::patientShift);
  EXPECT_EQ(r.rules.dateComponents, true);
  EXPECT_EQ(r.rules.addresses, addressMode::safeHarbor);
  EXPECT_EQ(r.rules.textPatterns, true);
  EXPECT_EQ(r.rules.recordAll, false);
  EXPECT_EQ(r.rules.standardTypes, true);
  EXPECT_EQ(r.rules.keepAttachments, true);
  EXPECT_EQ(r.rules.permuteIds, true);
}

TEST(RulesFile, AnEmptyFileChangesNothing) {
  const rulesRead r = readSite("");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.rules.fields.empty());
  EXPECT_FALSE(r.rules.dates.has_value());
  EXPECT_FALSE(r.rules.standardTypes.has_value());
  EXPECT_FALSE(r.rules.keepAttachments.has_value());
}

struct badCase {
  const char* name;
  const char* text;
  int line;
  const char* says;  // part of the error text
};

class RulesFileError : public ::testing::TestWithParam<badCase> {};

TEST_P(RulesFileError, NamesFileAndLine) {
  const rulesRead r = readSite(GetParam().text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.file, "site.toml");
  EXPECT_EQ(r.error.line, GetParam().line) << r.error.text();
  EXPECT_NE(r.error.text().find(GetParam().says), std::string::npos) << r.error.text();
  EXPECT_EQ(r.error.text().find('\n'), std::string::npos) << "one line: " << r.error.text();
  EXPECT_TRUE(r.rules.fields.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RulesFileError,
    ::testing::Values(
        badCase{"Syntax", "[fields]\n\"PID-3\" = \n", 2, "site.toml:2:"},
        badCase{"UnclosedSection", "\n\n[fields\n", 3, "site.toml:3:"},
        badCase{"UnknownSection", "[fields]\n\"PID-3\" = \"id\"\n[field]\nx = 1\n", 3, "unknown section [field]"},
        badCase{"KeyOutsideSection", "providers = true\n", 1, "outside a section"},
        badCase{"UnknownOption", "[options]\nprovider = true\n", 2, "unknown key \"provider\" in [options]"},
        badCase{"OptionNotBoolean", "[options]\nproviders = \"yes\"\n", 2, "options.providers must be true or false"},
        badCase{"UnknownDateMode", "[dates]\nmode = \"month\"\n", 2, "unknown dates.mode \"month\""},
        badCase{"UnknownDatesKey", "[dates]\nshift = 3\n", 2, "unknown key \"shift\" in [dates]"},
        badCase{"UnknownAddressMode", "[addresses]\nmode = 3\n", 2, "addresses.mode must be one of"},
        badCase{"UnknownFieldTypes", "[fields]\ntypes = \"hl7\"\n", 2, "unknown fields.types \"hl7\" (expected \"listed\", \"standard\")"},
        badCase{"UnknownAttachmentMode", "[attachments]\nmode = \"drop\"\n", 2, "unknown attachments.mode \"drop\""},
        badCase{"UnknownIdentifierMode", "[identifiers]\nmode = \"shuffle\"\n", 2,
                "unknown identifiers.mode \"shuffle\" (expected \"scramble\", \"permute\")"},
        badCase{"UnknownAttachmentsKey", "[attachments]\nkeep = true\n", 2, "unknown key \"keep\" in [attachments]"},
        badCase{"UnknownKind", "[fields]\n\n\"ZPI-3\" = \"person\"\n", 3, "unknown kind \"person\" for ZPI-3"},
        badCase{"KindNotText", "[fields]\n\"ZPI-3\" = 5\n", 2, "ZPI-3 must be a kind name"},
        badCase{"LowerCaseSegment", "[fields]\n\"zpi-3\" = \"name\"\n", 2, "bad field name \"zpi-3\""},
        badCase{"FieldZero", "[fields]\n\"ZPI-0\" = \"name\"\n", 2, "bad field name"},
        badCase{"LeadingZero", "[fields]\n\"ZPI-03\" = \"name\"\n", 2, "bad field name"},
        badCase{"ShortSegment", "[fields]\n\"ZP-3\" = \"name\"\n", 2, "bad field name"},
        badCase{"NoNumber", "[fields]\n\"ZPI-\" = \"name\"\n", 2, "bad field name"},
        badCase{"Nested", "[fields.PID]\n3 = \"id\"\n", 1, "bad field name \"PID\""},
        badCase{"ListedTwice", "[fields]\n\"PID-3\" = \"id\"\nPID-3 = \"name\"\n", 3, "site.toml:3:"},
        badCase{"Msh", "[fields]\n\"MSH-10\" = \"id\"\n", 2, "MSH fields are never rewritten"},
        badCase{"MshSevenAsName", "[fields]\n\"MSH-7\" = \"name\"\n", 2, "MSH-7 alone may be"},
        badCase{"InvalidUtf8", "[fields]\n\"ZPI-3\" = \"n\xff\"\n", 2, "site.toml:2:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RulesFile, LaterFileWinsWhereItSpeaks) {
  siteRules base = readSite("[options]\nproviders = true\nkeep-acc = true\n[fields]\n\"ZPI-3\" = \"name\"\n").rules;
  const siteRules site = readSite("[options]\nproviders = false\n[fields]\n\"ZPI-3\" = \"keep\"\n").rules;
  base.apply(site);
  EXPECT_EQ(base.providers, false);
  EXPECT_EQ(base.keepAcc, true);
  ASSERT_EQ(base.fields.size(), 2u);
  EXPECT_EQ(base.fields.back().kind, "keep");
}

TEST(RulesFile, TheBuiltInProfileReads) {
  const std::array<std::string_view, 3> kinds{"date", "birth-date", "drop"};
  const rulesRead r = readRules(safeHarborProfile(), "safe-harbor", kinds);
  ASSERT_TRUE(r.ok()) << r.error.text();
  EXPECT_EQ(r.rules.dates, dateMode::year);
  EXPECT_EQ(r.rules.addresses, addressMode::safeHarbor);
  EXPECT_EQ(r.rules.standardTypes, true);
  EXPECT_EQ(r.rules.keepAttachments, false);
  EXPECT_EQ(r.rules.permuteIds, true);
  EXPECT_EQ(builtinProfile("safe-harbor"), safeHarborProfile());
  EXPECT_TRUE(builtinProfile("hipaa").empty());
}

TEST(Zip3, RestrictedPrefixes) {
  for (std::string_view z : {"036", "059", "063", "102", "203", "556", "692", "790", "821", "823", "830", "831", "878",
                             "879", "884", "890", "893"})
    EXPECT_TRUE(zip3Restricted(z)) << z;
  for (std::string_view z : {"454", "000", "100", "894", "03", "0360"}) EXPECT_FALSE(zip3Restricted(z)) << z;
}

}  // namespace
}  // namespace nimbrel
