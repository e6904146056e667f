// The README's field table is generated from the rule table (the table that
// -print-rules prints); this test keeps the two in step and prints the table to
// paste when they differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "scrub/rules/rules.h"
#include "scrub/rules/rulesfile.h"
#include "scrub/rules/safeharbor.h"
#include "scrub/rules/typekinds.h"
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

// The fields the profile lists itself, as the README lists them: a row per
// segment in the order of the profile, with each field's kind.
std::string profileFieldTable() {
  std::vector<std::string_view> names;
  for (const kindInfo& k : kindTable) names.push_back(k.name);
  const rulesRead r = readRules(safeHarborProfile(), "safe-harbor", names);
  std::string t = "| Field | Kind |\n|---|---|\n";
  for (const fieldChange& c : r.rules.fields) {
    const std::optional<kind> k = kindNamed(c.kind);
    t.append("| ").append(c.segment).append("-").append(std::to_string(c.field)).append(" | ");
    t.append(k ? infoOf(*k).label : c.kind).append(" |\n");
  }
  return t;
}

// The profile's tables in the README, each between its markers, are the ones
// the rules are built from.
TEST(Readme, ProfileTablesMatchTheirSources) {
  const std::string text = readme();
  const std::pair<std::string_view, std::string> tables[] = {
      {"profile-fields", profileFieldTable()},
      {"profile-types", typeKindTable()},
      {"profile-named", namedFieldTable()},
  };
  for (const auto& [name, expected] : tables) {
    const std::string begin = "<!-- " + std::string(name) + ":begin -->\n", end = "<!-- " + std::string(name) + ":end -->";
    const std::size_t b = text.find(begin), e = text.find(end);
    ASSERT_NE(b, std::string::npos) << "README.md lacks " << begin;
    ASSERT_NE(e, std::string::npos) << "README.md lacks " << end;
    EXPECT_EQ(text.substr(b + begin.size(), e - b - begin.size()), expected)
        << "Paste this between the " << name << " markers in README.md:\n" << expected;
  }
}

// Every option of the command line's table as the documents spell it, such as
// "-keep-acc", and whether it takes a value.
struct documented {
  std::string name;
  bool takesValue;
};
std::vector<documented> documentedOptions() {
  std::vector<documented> names;
  for (const cli::optionName& o : cli::optionNames()) names.push_back({"-" + std::string(o.name), !o.value.empty()});
  return names;
}

std::string manPage() { return testing::readFile(testing::sourceDir() / "doc" / "nimbrel.1"); }

TEST(Readme, DocumentsEveryOption) {
  const std::string text = readme();
  const std::vector<documented> options = documentedOptions();
  ASSERT_FALSE(options.empty());
  for (const documented& o : options)
    EXPECT_TRUE(mentions(text, "`" + o.name)) << "README.md does not mention " << o.name;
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

// Each option has its entry, with its value (.BI) exactly when it takes one.
TEST(ManPage, DocumentsEveryOption) {
  const std::string man = manPage();
  for (const auto& [name, takesValue] : documentedOptions()) {
    std::string roff;  // roff writes a minus sign as \-
    for (char c : name) roff.append(c == '-' ? "\\-" : std::string(1, c));
    EXPECT_TRUE(mentions(man, (takesValue ? ".TP\n.BI " : ".TP\n.B ") + roff))
        << "doc/nimbrel.1 has no entry for " << name << (takesValue ? " with its value" : " without a value");
  }
}

// The word list that the completion offers after a dash holds every option, and
// the walk over the words before the cursor steps over the value of exactly the
// options that take one (in both spellings), so that it finds where the paths begin.
TEST(Completion, OffersEveryOption) {
  const std::string completion = testing::readFile(testing::sourceDir() / "doc" / "nimbrel.bash-completion");
  constexpr std::string_view kList = "compgen -W '";
  const std::size_t from = completion.find(kList);
  ASSERT_NE(from, std::string::npos);
  const std::size_t begin = from + kList.size();
  const std::string offered = " " + completion.substr(begin, completion.find('\'', begin) - begin) + " ";
  constexpr std::string_view kSkip = ") ((i++)) ;;";
  const std::size_t skipEnd = completion.find(kSkip);
  ASSERT_NE(skipEnd, std::string::npos);
  const std::size_t skipBegin = completion.rfind('\n', skipEnd) + 1;
  const std::string skipped = " " + completion.substr(skipBegin, skipEnd - skipBegin) + " ";
  for (const auto& [name, takesValue] : documentedOptions()) {
    EXPECT_NE(offered.find(" " + name + " "), std::string::npos) << "doc/nimbrel.bash-completion does not offer " << name;
    for (const std::string& spelling : {name, "-" + name})
      EXPECT_EQ(skipped.find(" " + spelling + " ") != std::string::npos, takesValue)
          << "doc/nimbrel.bash-completion " << (takesValue ? "does not step over" : "steps over") << " the word after "
          << spelling;
  }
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
