// -rules, -profile and -print-rules through the real binary: the table printed,
// the bytes the library gives for the same settings, and faults that stop the
// run before anything is read or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nimbrel/nimbrel.hpp"
#include "scrub/rules/rules.h"
#include "support/run.h"

namespace nimbrel {
namespace {

using testing::readFile;
using testing::runNimbrel;
using testing::tempDir;
using testing::writeFile;

std::string exampleText(const char* name) { return readFile(testing::sourceDir() / "examples" / name); }

TEST(PrintRules, TheBuiltInTableAndTheChangedOne) {
  const testing::runResult plain = runNimbrel({"-print-rules"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, fieldTable(ruleSet::builtIn()));

  tempDir tmp;
  // One entry gives a field a kind and the other sets a field to "keep", so the printed table
  // shows both sorts of change.
  writeFile(tmp.path() / "site.toml", "[fields]\n\"ZPI-3\" = \"name\"\n\"PID-19\" = \"keep\"\n");
  const testing::runResult r =
      runNimbrel({"-print-rules", "-profile", "safe-harbor", "-rules", (tmp.path() / "site.toml").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("| ZPI | 3 | person name |"), std::string::npos) << r.out;
  // site.toml does not mention MSH, so this row cannot come from it: the rules file is applied
  // together with the profile, not instead of it.
  EXPECT_NE(r.out.find("| MSH | 7 | date | reduced to its year |"), std::string::npos) << r.out;
  // A field set to "keep" gets no row, so the check is for absence.
  EXPECT_EQ(r.out.find("| PID | 19 |"), std::string::npos) << r.out;
}

TEST(RulesOption, GivesTheLibrarysBytes) {
  tempDir tmp;
  const std::string rules = "[fields]\n\"ZPI-2\" = \"name\"\n[dates]\nmode = \"patient-shift\"\n";
  writeFile(tmp.path() / "site.toml", rules);
  const std::string in = exampleText("adt_a01.hl7") + exampleText("oru_r01.hl7");
  const testing::runResult r =
      runNimbrel({"-salt", "s", "-profile", "safe-harbor", "-rules", (tmp.path() / "site.toml").string(), "-"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  const output want = deidentifier({.salt = "s", .profile = "safe-harbor", .rules = rules}).process(in);
  ASSERT_TRUE(want.ok()) << want.text;
  EXPECT_EQ(r.out, want.bytes);
  EXPECT_NE(r.out, runNimbrel({"-salt", "s", "-"}, in).out);
}

TEST(RulesOption, AFaultStopsTheRunBeforeAnything) {
  tempDir tmp;
  const std::filesystem::path bad = tmp.path() / "bad.toml", in = tmp.path() / "in.hl7", out = tmp.path() / "out";
  writeFile(bad, "[fields]\n\"ZPI-3\" = \"name\"\n\"MSH-3\" = \"id\"\n");
  writeFile(in, exampleText("adt_a01.hl7"));
  const struct {
    std::vector<std::string> args;
    // The whole expected error text; when empty, the text goes unchecked but the status, output
    // and files are still compared.
    std::string line;
  } cases[] = {
      {{"-rules", bad.string(), "-o", out.string(), in.string()},
       "nimbrel: " + bad.string() + ":3: MSH-3: MSH fields are never rewritten; MSH-7 alone may be \"date\" or \"keep\"\n"},
      {{"-rules", bad.string(), "-i", in.string()}, ""},
      {{"-rules", (tmp.path() / "none.toml").string(), "-"},
       "nimbrel: cannot read the rules file " + (tmp.path() / "none.toml").string() + ": No such file or directory\n"},
      {{"-profile", "hipaa", "-print-rules"}, "nimbrel: unknown profile \"hipaa\" (expected safe-harbor)\n"},
  };
  for (const auto& c : cases) {
    const testing::runResult r = runNimbrel(c.args, exampleText("oru_r01.hl7"));
    EXPECT_EQ(r.status, 2);
    if (!c.line.empty()) {
      EXPECT_EQ(r.err, c.line);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
    // The -i case names in.hl7 with no -o, so the file itself must still hold the bytes written
    // before the loop.
    EXPECT_EQ(readFile(in), exampleText("adt_a01.hl7"));
  }
}

}  // namespace
}  // namespace nimbrel
