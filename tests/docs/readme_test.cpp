// The README's field table is generated from the rule table (the table that
// -print-rules prints); this test keeps the two in step and prints the table to
// paste when they differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "scrub/rules/rules.h"
#include "scrub/rules/rulesfile.h"
#include "scrub/rules/safeharbor.h"
#include "support/run.h"

namespace nimbrel {
namespace {

constexpr std::string_view kBegin = "<!-- fields:begin -->\n";
constexpr std::string_view kEnd = "<!-- fields:end -->";

// `needle` occurs followed by a byte that cannot continue an option name, so -v
// is not found inside -version.
bool mentions(std::string_view text, std::string_view needle) {
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const std::size_t after = at + needle.size();
    if (after == text.size()) return true;
    const char c = text[after];
    if (!(c >= 'a' && c <= 'z') && c != '-' && c != '\\') return true;
  }
  return false;
}

std::string readme() { return testing::readFile(testing::sourceDir() / "README.md"); }

TEST(Readme, FieldTableMatchesTheRules) {
  const std::string text = readme();
  const std::size_t begin = text.find(kBegin);
  const std::size_t end = text.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << "README.md lacks the line " << kBegin;
  ASSERT_NE(end, std::string::npos) << "README.md lacks the line " << kEnd;
  ASSERT_LT(begin, end);
  const std::string section = text.substr(begin + kBegin.size(), end - begin - kBegin.size());
  const std::string expected = fieldTable(ruleSet::builtIn());
  EXPECT_EQ(section, expected) << "Paste this between the markers in README.md:\n" << expected;
}

// The profile's date fields as the README lists them: a row per segment in the
// order of the profile, birth dates starred.
std::string profileDateTable() {
  std::vector<std::string_view> names;
  for (const kindInfo& k : kindTable) names.push_back(k.name);
  const rulesRead r = readRules(safeHarborProfile(), "safe-harbor", names);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const fieldChange& c : r.rules.fields) {
    if (c.kind != "date" && c.kind != "birth-date") continue;
    if (rows.empty() || rows.back().first != c.segment) rows.emplace_back(c.segment, "");
    std::string& list = rows.back().second;
    list.append(list.empty() ? "" : ", ").append(std::to_string(c.field)).append(c.kind == "birth-date" ? "*" : "");
  }
  std::string t = "| Segment | Fields |\n|---|---|\n";
  for (const auto& [seg, list] : rows) t.append("| ").append(seg).append(" | ").append(list).append(" |\n");
  return t;
}

TEST(Readme, ProfileDateFieldsMatchTheProfile) {
  const std::string text = readme();
  constexpr std::string_view begin = "<!-- profile-dates:begin -->\n", end = "<!-- profile-dates:end -->";
  const std::size_t b = text.find(begin), e = text.find(end);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(e, std::string::npos);
  const std::string expected = profileDateTable();
  EXPECT_EQ(text.substr(b + begin.size(), e - b - begin.size()), expected) << "Paste this into README.md:\n" << expected;
}

// The option names of the usage text, such as "-keep-acc".
std::vector<std::string> optionNames() {
  const std::string usage = cli::usageText(4);
  std::vector<std::string> names;
  for (std::size_t at = usage.find("\n  -"); at != std::string::npos; at = usage.find("\n  -", at + 1)) {
    const std::size_t from = at + 3;
    names.push_back(usage.substr(from, usage.find_first_of(" \t\n", from) - from));
  }
  return names;
}

std::string manPage() { return testing::readFile(testing::sourceDir() / "doc" / "nimbrel.1"); }

TEST(Readme, DocumentsEveryOption) {
  const std::string text = readme();
  const std::vector<std::string> names = optionNames();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names)
    EXPECT_TRUE(mentions(text, "`" + name)) << "README.md does not mention " << name;
}

// The README's example report, shortened from a real one, still meets the schema.
TEST(Readme, ExampleReportMeetsTheSchema) {
  const std::string text = readme();
  constexpr std::string_view kOpen = "<!-- report:begin -->\n```json\n", kClose = "```\n<!-- report:end -->";
  const std::size_t begin = text.find(kOpen), end = text.find(kClose);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  testing::tempDir t;
  testing::writeFile(t.path() / "example.json", text.substr(begin + kOpen.size(), end - begin - kOpen.size()));
  const testing::runResult r =
      testing::runProgram({testing::debianPython(), (testing::sourceDir() / "tests/cli/report_check.py").string(),
                           (testing::sourceDir() / "doc/report.schema.json").string(), (t.path() / "example.json").string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(ManPage, DocumentsEveryOption) {
  const std::string man = manPage();
  for (const std::string& name : optionNames()) {
    std::string roff;  // roff writes a minus sign as \-
    for (char c : name) roff.append(c == '-' ? "\\-" : std::string(1, c));
    EXPECT_TRUE(mentions(man, ".TP\n.B " + roff) || mentions(man, ".TP\n.BI " + roff))
        << "doc/nimbrel.1 has no entry for " << name;
  }
}

// The word list that the completion offers after a dash holds every option.
TEST(Completion, OffersEveryOption) {
  const std::string completion = testing::readFile(testing::sourceDir() / "doc" / "nimbrel.bash-completion");
  constexpr std::string_view kList = "compgen -W '";
  const std::size_t from = completion.find(kList);
  ASSERT_NE(from, std::string::npos);
  const std::size_t begin = from + kList.size();
  const std::string offered = " " + completion.substr(begin, completion.find('\'', begin) - begin) + " ";
  for (const std::string& name : optionNames())
    EXPECT_NE(offered.find(" " + name + " "), std::string::npos) << "doc/nimbrel.bash-completion does not offer " << name;
}

// The two pages of one release carry one date in their footers.
TEST(ManPage, DatedLikeTheRelaysPage) {
  const auto dateOf = [](const std::string& page) {
    const std::size_t open = page.find('"'), close = page.find('"', open + 1);
    return page.rfind(".TH ", 0) == 0 && close != std::string::npos ? page.substr(open, close - open + 1) : page;
  };
  EXPECT_EQ(dateOf(manPage()), dateOf(testing::readFile(testing::sourceDir() / "doc" / "nimbrel-mllp.1")));
}

// Runs of white space as one space, none at either end.
std::string words(std::string_view s) {
  std::string out;
  for (char c : s) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space) out.push_back(c);
    else if (!out.empty() && out.back() != ' ') out.push_back(' ');
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The page carries the program's own disclaimer; the build puts the configured
// address in place of the default one.
TEST(ManPage, CarriesTheDisclaimer) {
  const std::string man = manPage();
  const std::size_t at = man.find(".SH DISCLAIMER\n");
  ASSERT_NE(at, std::string::npos);
  std::string prose;
  for (std::size_t line = man.find('\n', at) + 1; line < man.size() && man.compare(line, 4, ".SH ") != 0;) {
    const std::size_t next = std::min(man.find('\n', line), man.size()) + 1;
    if (man[line] != '.') prose.append(man, line, next - line);
    line = next;
  }
  const std::string version = cli::versionText();
  std::string disclaimer = version.substr(version.find("\n\n") + 2);
  const std::string_view url = NIMBREL_DISCLAIMER_URL;
  disclaimer.replace(disclaimer.find(url), url.size(), "https://nimbrel.example.org/disclaimer");
  EXPECT_EQ(words(prose), words(disclaimer));
}

}  // namespace
}  // namespace nimbrel
