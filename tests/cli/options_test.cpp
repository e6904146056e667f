#include "cli/options.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "base/system.h"
#include "support/run.h"

namespace nimbrel::cli {
namespace {

using nimbrel::testing::readFile;
using nimbrel::testing::runNimbrel;
using nimbrel::testing::sourceDir;
using nimbrel::testing::tempDir;
using nimbrel::testing::writeFile;
using strings = std::vector<std::string>;

// A fixed default for -j, so that the parser tests do not depend on the processors of the machine.
constexpr std::int64_t kJobs = 4;

parseResult parse(const strings& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  return parseOptions(views, kJobs);
}

auto fields(const options& o) {
  return std::tie(o.outputDir, o.inPlace, o.salt, o.saltFile, o.ext, o.providers, o.keepAcc, o.allFields, o.rules,
                  o.profile, o.printRules, o.jobs, o.verbose, o.version, o.report, o.dryRun, o.args);
}

TEST(ParseOptions, Values) {
  struct row {
    strings args;
    std::function<void(options&)> want;  // applied to the defaults
  };
  const row rows[] = {
      {{}, [](options&) {}},
      {{"-o", "out", "a"}, [](options& o) { o.outputDir = "out"; o.args = {"a"}; }},
      {{"--o=out", "a"}, [](options& o) { o.outputDir = "out"; o.args = {"a"}; }},
      {{"-o=a=b"}, [](options& o) { o.outputDir = "a=b"; }},
      // A value option takes the next argument even when it looks like a flag.
      {{"-o", "-i"}, [](options& o) { o.outputDir = "-i"; }},
      {{"-ext=", "--salt", ""}, [](options& o) { o.ext = ""; }},
      {{"-salt-file", "/run/salt", "--salt-file=k", "-"}, [](options& o) { o.saltFile = "k"; o.args = {"-"}; }},
      {{"-rules", "site.toml", "-profile=safe-harbor", "-print-rules"},
       [](options& o) { o.rules = "site.toml"; o.profile = "safe-harbor"; o.printRules = true; }},
      {{"-i", "-v", "-keep-acc", "--providers", "-version", "--all-fields"},
       [](options& o) { o.inPlace = o.verbose = o.keepAcc = o.providers = o.version = o.allFields = true; }},
      {{"--report=r.json", "-dry-run", "-"}, [](options& o) { o.report = "r.json"; o.dryRun = true; o.args = {"-"}; }},
      // A boolean takes its value only after "=".
      {{"-i=false"}, [](options&) {}},
      {{"-i", "false"}, [](options& o) { o.inPlace = true; o.args = {"false"}; }},
      // The last value wins.
      {{"-i=true", "-i=0"}, [](options&) {}},
      {{"-o", "a", "--o", "b", "-j=2", "-j=3"}, [](options& o) { o.outputDir = "b"; o.jobs = 3; }},
      // Parsing stops at the first non-flag, at a lone "-", and after a dropped "--".
      {{"a.hl7", "-o", "out"}, [](options& o) { o.args = {"a.hl7", "-o", "out"}; }},
      {{"-i", "-", "-v"}, [](options& o) { o.inPlace = true; o.args = {"-", "-v"}; }},
      {{"--", "-i"}, [](options& o) { o.args = {"-i"}; }},
      {{"-v", "--", "--", "x"}, [](options& o) { o.verbose = true; o.args = {"--", "x"}; }},
      {{"", "-i"}, [](options& o) { o.args = {"", "-i"}; }},
  };
  for (const row& r : rows) {
    const parseResult p = parse(r.args);
    options want;
    want.jobs = kJobs;
    r.want(want);
    ASSERT_EQ(p.status, parseStatus::ok) << ::testing::PrintToString(r.args) << p.errorLine;
    EXPECT_EQ(fields(p.opts), fields(want)) << ::testing::PrintToString(r.args);
  }
}

TEST(ParseOptions, BooleanWords) {
  const std::pair<std::string, bool> words[] = {
      {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},  {"true", true},  {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& [word, value] : words) {
    const parseResult p = parse({"-v", "-v=" + word});
    ASSERT_EQ(p.status, parseStatus::ok) << word;
    EXPECT_EQ(p.opts.verbose, value) << word;
  }
}

TEST(ParseOptions, Integers) {
  const std::pair<strings, std::int64_t> rows[] = {
      {{"-j", "12"}, 12},
      {{"-j=+7"}, 7},
      {{"-j=0"}, 0},
      {{"-j=0x10"}, 16},
      {{"-j=0XfF"}, 255},
      {{"-j", "-0b11"}, -3},
      {{"-j=0B101"}, 5},
      {{"-j", "010"}, 8},
      {{"-j=0o17"}, 15},
      {{"--j=0O7"}, 7},
      {{"-j=9223372036854775807"}, INT64_MAX},
      {{"-j=-9223372036854775808"}, INT64_MIN},
      {{"-j=-0x8000000000000000"}, INT64_MIN},
  };
  for (const auto& [args, want] : rows) {
    const parseResult p = parse(args);
    ASSERT_EQ(p.status, parseStatus::ok) << args.back() << p.errorLine;
    EXPECT_EQ(p.opts.jobs, want) << args.back();
  }
}

TEST(ParseOptions, SaltSpansPointAtEveryValue) {
  const parseResult p = parse({"-salt", "abc", "--salt=xyz", "-o", "o", "-salt=", "x", "-salt", "late"});
  ASSERT_EQ(p.status, parseStatus::ok);
  const std::vector<std::pair<std::size_t, std::size_t>> want = {{1, 0}, {2, 7}, {5, 6}};
  std::vector<std::pair<std::size_t, std::size_t>> got;
  for (const argSpan& s : p.saltSpans) got.emplace_back(s.arg, s.offset);
  EXPECT_EQ(got, want);
  EXPECT_EQ(p.opts.salt, "");
}

// -salt-file counts as given even with an empty value, which then names no file
// rather than asking for a random salt.
TEST(ParseOptions, SaltFileGiven) {
  const std::pair<strings, bool> rows[] = {
      {{"-salt", "s", "-"}, false},
      {{"-salt-file=", "-"}, true},
      {{"--salt-file", "f", "-"}, true},
      {{"-", "-salt-file", "f"}, false},
  };
  for (const auto& [args, given] : rows) {
    const parseResult p = parse(args);
    ASSERT_EQ(p.status, parseStatus::ok) << ::testing::PrintToString(args);
    EXPECT_EQ(p.saltFileGiven, given) << ::testing::PrintToString(args);
  }
}

// Shared by the usage and the version text, which both end with it.
std::string disclaimer() {
  std::string d =
      "Provided as is, with no warranty of any kind.\n"
      "It may not remove all patient data (PHI). Reviewing the output and protecting PHI are\n"
      "your responsibility.\n"
      "Full disclaimer: ";
  d.append(NIMBREL_DISCLAIMER_URL).append("\n");
  return d;
}

// The whole usage text, with the processor count as the default of -j.
std::string usage() {
  std::string u =
      "usage: nimbrel [flags] <file|dir|-> ...\n"
      "\n"
      "  -all-fields\n"
      "    \talso replace recorded names and IDs wherever they recur outside MSH\n"
      "  -dry-run\n"
      "    \tde-identify everything but write nothing (with -report: the report only)\n"
      "  -ext string\n"
      "    \tcomma-separated extensions to process in directories; '*' = all (default \".hl7,.txt,.msg,.dat,.er7\")\n"
      "  -i\toverwrite input files in place\n"
      "  -j int\n"
      "    \tparallel workers (default ";
  u.append(std::to_string(processorCount()));
  u.append(
      ")\n"
      "  -keep-acc\n"
      "    \tdo not scramble order/accession numbers (ORC/OBR/TXA)\n"
      "  -o string\n"
      "    \toutput directory (mirrors input tree)\n"
      "  -print-rules\n"
      "    \tprint the rule table in effect (with -profile and -rules) and exit\n"
      "  -profile string\n"
      "    \tbuilt-in rules profile: safe-harbor\n"
      "  -providers\n"
      "    \talso scrub provider/staff names and IDs (XCN/NDL fields)\n"
      "  -report string\n"
      "    \twrite a JSON report of what the run did to this file (counts only, no values)\n"
      "  -rules string\n"
      "    \tsite rules file (TOML), applied after the built-in rules and the profile\n"
      "  -salt string\n"
      "    \tsecret salt; same salt = same fake values across runs (default: random per run, not shown)\n"
      "  -salt-file string\n"
      "    \tread the secret salt from this file: its content without trailing line feeds; not with -salt\n"
      "  -v\tlist each file processed\n"
      "  -version\n"
      "    \tprint the version and exit\n"
      "\n");
  u.append(disclaimer());
  return u;
}

TEST(Texts, UsageAndVersion) {
  EXPECT_EQ(usageText(processorCount()), usage());
  EXPECT_EQ(versionText(), "nimbrel 1.0.0\n\n" + disclaimer());
  EXPECT_GE(processorCount(), 1);
}

TEST(Texts, UsageShowsNoDefaultForZeroJobs) {
  // With zero the line ends right after "workers"; for other counts the default follows in
  // parentheses.
  EXPECT_NE(usageText(0).find("\tparallel workers\n"), std::string::npos);
}

// An empty message that passes through unchanged, for runs that must succeed.
constexpr std::string_view kMsh = "MSH|^~\\&|A\r";

TEST(CommandLine, OptionErrors) {
  // Messages name the flag with a single dash even if two were typed, and the first error ends
  // parsing: "-bogus" is reported and the "-h" after it is not reached. A prefix commits to its
  // base, so "0x", "08" and "0b2" are parse errors, while 9223372036854775808, one above
  // INT64_MAX, is out of range. Quotes, backslashes and line feeds in a bad value are shown
  // escaped.
  const std::pair<strings, std::string> rows[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1", "a"}, "flag provided but not defined: -nope"},
      {{"-I"}, "flag provided but not defined: -I"},
      {{"-o", "out", "-bogus", "-h"}, "flag provided but not defined: -bogus"},
      {{"-o"}, "flag needs an argument: -o"},
      {{"--salt"}, "flag needs an argument: -salt"},
      {{"-salt-file"}, "flag needs an argument: -salt-file"},
      {{"-i", "-j"}, "flag needs an argument: -j"},
      {{"-j", "abc"}, "invalid value \"abc\" for flag -j: parse error"},
      {{"-j="}, "invalid value \"\" for flag -j: parse error"},
      {{"-j=0x"}, "invalid value \"0x\" for flag -j: parse error"},
      {{"-j", "-"}, "invalid value \"-\" for flag -j: parse error"},
      {{"-j=08"}, "invalid value \"08\" for flag -j: parse error"},
      {{"-j=0b2"}, "invalid value \"0b2\" for flag -j: parse error"},
      {{"-j=1_000"}, "invalid value \"1_000\" for flag -j: parse error"},
      {{"-j= 1"}, "invalid value \" 1\" for flag -j: parse error"},
      {{"-j=+-1"}, "invalid value \"+-1\" for flag -j: parse error"},
      {{"-j", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -j: value out of range"},
      {{"-j=-9223372036854775809"}, "invalid value \"-9223372036854775809\" for flag -j: value out of range"},
      {{"-j=0x10000000000000000"}, "invalid value \"0x10000000000000000\" for flag -j: value out of range"},
      {{"-i=yes"}, "invalid boolean value \"yes\" for -i: parse error"},
      {{"--v="}, "invalid boolean value \"\" for -v: parse error"},
      {{"-version=\"a\\\n"}, "invalid boolean value \"\\\"a\\\\\\n\" for -version: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x=y"}, "bad flag syntax: --=x=y"},
  };
  const std::string u = usage();
  for (const auto& [args, line] : rows) {
    const auto r = runNimbrel(args, kMsh);
    EXPECT_EQ(r.status, 2) << line;
    EXPECT_EQ(r.out, "") << line;
    // The error line has no "nimbrel: " in front and the whole usage follows, unlike the salt file
    // errors further down.
    EXPECT_EQ(r.err, line + "\n" + u);
  }
}

TEST(CommandLine, HelpRequests) {
  // A help request ends parsing at once, so the undefined "-x" after "-h" does no harm, and a
  // value such as "=x" is not judged. The text goes to standard error although the status is 0.
  const strings rows[] = {{"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-help=1"}, {"--h=x"}, {"-i", "-h", "-x"}};
  const std::string u = usage();
  for (const strings& args : rows) {
    const auto r = runNimbrel(args, kMsh);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_EQ(r.err, u) << args.back();
  }
}

TEST(CommandLine, AcceptedOptionsReachStandardInputMode) {
  // Every row ends in "-" and so reads standard input. Most give no salt and draw a random one,
  // yet the output can be compared with the input because this message holds nothing to replace.
  // Negative and zero-prefixed job counts are accepted here too.
  const strings rows[] = {
      {"-j=0x10", "-"},     {"-j", "-0b11", "-"}, {"-j", "010", "-"}, {"--j=0O7", "-"},
      {"-i=T", "-"},        {"-v=False", "-"},    {"-i", "-"},        {"-o", "out", "-ext=", "-"},
      {"--", "-"},          {"-salt", "s", "-"},  {"-keep-acc=1", "--providers", "-"},
  };
  for (const strings& args : rows) {
    const auto r = runNimbrel(args, kMsh);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args) << r.err;
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, kMsh) << ::testing::PrintToString(args);
  }
}

// The salt file gives exactly the output of -salt with the file's content less its
// trailing line feeds; the relay reads it through the same function.
TEST(CommandLine, SaltFileIsTheSaltOfItsContent) {
  tempDir t;
  const std::string msg = readFile(sourceDir() / "examples" / "adt_a01.hl7");
  // Writes a salt file and returns its path. The mode is set after writing, so the umask has no
  // say in it, and the same name can be used again with new content.
  const auto salt = [&](const std::string& name, std::string_view content, mode_t mode) {
    const std::string path = (t.path() / name).string();
    writeFile(path, content);
    ::chmod(path.c_str(), mode);
    return path;
  };
  // The salt has a line feed inside and two spaces at its end. Both must survive, since only
  // trailing line feeds are cut: "s\nx  \n\n\n" has to give the same salt as "s\nx  ".
  const auto want = runNimbrel({"-salt", "s\nx  ", "-"}, msg);
  ASSERT_EQ(want.status, 0) << want.err;
  for (std::string_view content : {"s\nx  ", "s\nx  \n", "s\nx  \n\n\n"}) {
    const auto r = runNimbrel({"-salt-file", salt("own", content, 0600), "-"}, msg);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want.out) << ::testing::PrintToString(std::string(content));
  }
  // A file others may read still works, with a warning first.
  const std::string shared = salt("shared", "s\nx  \n", 0644);
  // The mode 0644 changes neither the status nor the output; it only adds the warning, which names
  // the path and the mode.
  const auto r = runNimbrel({"--salt-file=" + shared, "-"}, msg);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want.out);
  EXPECT_EQ(r.err, "nimbrel: warning: the salt file " + shared + " can be read by others (mode 0644); chmod 600 it\n");
}

TEST(CommandLine, SaltFileErrors) {
  tempDir t;
  const std::string dir = t.path().string(), none = dir + "/none", blank = dir + "/blank", nul = dir + "/nul",
                    good = dir + "/good";
  // Two line feeds and nothing else: the file has bytes, but once they are trimmed the salt is
  // empty, and that is what the message reports.
  writeFile(blank, "\n\n");
  // The explicit length of 7 keeps the bytes after the NUL; built from the literal alone, the
  // string would end after "se".
  writeFile(nul, std::string("se\0cret", 7));
  writeFile(good, "secret\n");
  ::chmod(good.c_str(), 0600);
  // An empty name is an error of its own and does not fall back to a random salt. In the last row
  // "-salt=" counts as given despite its empty value, and the conflict is reported for a directory
  // run just as for standard input.
  const std::pair<strings, std::string> rows[] = {
      {{"-salt-file", none, "-"}, "cannot read the salt file " + none + ": No such file or directory"},
      {{"-salt-file", dir, "-"}, "cannot read the salt file " + dir + ": Is a directory"},
      {{"-salt-file", blank, "-"}, "the salt file " + blank + " is empty"},
      {{"-salt-file", nul, "-"}, "the salt file " + nul + " holds a NUL byte, which no command line can carry"},
      {{"-salt-file=", "-"}, "the salt file name is empty"},
      {{"-salt", "s", "-salt-file", good, "-"}, "-salt and -salt-file exclude each other: give one of them"},
      {{"-salt-file", good, "-salt=", "-o", dir, dir}, "-salt and -salt-file exclude each other: give one of them"},
  };
  for (const auto& [args, line] : rows) {
    const auto r = runNimbrel(args, kMsh);
    EXPECT_EQ(r.status, 2) << line;
    EXPECT_EQ(r.out, "") << line;
    // Only this one line is expected, without the usage text, as the flags themselves were well
    // formed.
    EXPECT_EQ(r.err, "nimbrel: " + line + "\n");
  }
  // The version and usage answers come first and read no salt file.
  EXPECT_EQ(runNimbrel({"-salt-file", none, "-version"}).status, 0);
  // With no input named, the usage is printed; an attempt to read the missing file would have
  // shown its own error instead.
  EXPECT_EQ(runNimbrel({"-salt-file", none}).err, usage());
}

}  // namespace
}  // namespace nimbrel::cli
