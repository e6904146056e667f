// -report and -dry-run end to end: real runs of the binary over real trees, the
// report checked with a real JSON Schema validator.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/options.h"
#include "support/corpus.h"
#include "support/run.h"
#include "support/sample_corpus.h"

namespace nimbrel::cli {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::readFile;
using nimbrel::testing::runNimbrel;
using nimbrel::testing::runProgram;
using nimbrel::testing::tempDir;
using nimbrel::testing::writeFile;
using json = nlohmann::json;


// A message whose every value is one a report must never repeat.
constexpr std::string_view kReportMessage =
    "MSH|^~\\&|SENDAPP|SENDFAC|||20240101||ADT^A01|CTRL42|P|2.5\r"
    "PID|1||MRN778899^^^H~ALT5566^^^X||ZANZIBARIA^QUENTILDA||19800101|F|||12 Quarrystone Way^^Oxbury\r"
    "ZPI|1|custom|\r"
    "OBX|1|TX|||Seen by QUENTILDA ZANZIBARIA, MRN778899.\r";

// Validates `report` against doc/report.schema.json; with `tree`, also checks that
// it names every segment-field of the files a walk with `ext` takes.
void expectValid(const fs::path& report, const fs::path& tree = {}, std::string_view ext = kDefaultExt) {
  // The script gets the schema and the report as its first two arguments; a tree and its
  // extensions follow as a pair or not at all.
  std::vector<std::string> cmd{nimbrel::testing::debianPython(),
                               (nimbrel::testing::sourceDir() / "tests/cli/report_check.py").string(),
                               (nimbrel::testing::sourceDir() / "doc/report.schema.json").string(), report.string()};
  if (!tree.empty()) {
    cmd.push_back(tree.string());
    cmd.emplace_back(ext);
  }
  const auto r = runProgram(cmd);
  // A failed check does not end the test, so the assertions after it still run and show which part
  // of the report is off.
  EXPECT_EQ(r.status, 0) << r.out << r.err
                         << "\n(the check needs Debian's python3-jsonschema: scripts/bootstrap.sh installs it)";
}

json load(const fs::path& p) { return json::parse(readFile(p)); }

// `root` and every entry below it: its kind and permission bits, size and
// modification time.
std::map<std::string, std::string> listing(const fs::path& root) {
  // Keyed by path, so an entry that appears, vanishes or changes makes two listings differ. A
  // directory's own modification time also moves when a file is created in it and removed again,
  // which is why the root is recorded too.
  std::map<std::string, std::string> out;
  const auto add = [&](const fs::path& p) {
    struct stat st;
    // lstat describes a symbolic link itself, not its target. A path that does not exist adds
    // nothing, so the listing of a missing root is empty.
    if (::lstat(p.c_str(), &st) != 0) return;
    // Nanoseconds matter here: a file rewritten with the same bytes within one second keeps its
    // mode, size and whole seconds.
    out[p.string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  add(root);
  // The root may also be a single file, which then is the one entry; iterating over it would
  // throw.
  if (fs::is_directory(root))
    for (const auto& e : fs::recursive_directory_iterator(root)) add(e.path());
  return out;
}

// The report without what differs between two runs of the same work.
json comparable(json j) {
  // The argument is a copy, so the caller's report keeps these keys.
  j.erase("started");
  j.erase("ended");
  // The dry run is marked twice, at the top level and among the options, and the two runs write
  // their reports to different paths. Whatever is left has to be equal.
  j.erase("dry_run");
  j["options"].erase("dry_run");
  j["options"].erase("report");
  return j;
}

TEST(RunReport, SampleCorpusReportIsValidAndNamesEveryField) {
  tempDir t;
  const fs::path in = t.path() / "in";
  for (const auto& f : nimbrel::testing::sampleCorpus()) {
    fs::create_directories((in / f.name).parent_path());
    writeFile(in / f.name, f.bytes);
  }
  // Both rounds use the same report path and output directory, so the second one also covers
  // replacing what the first one wrote.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"-all-fields", "-providers", "-keep-acc"}}) {
    std::vector<std::string> args{"-salt", "s", "-report", (t.path() / "r.json").string(), "-o",
                                  (t.path() / "out").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(in.string());
    const auto r = runNimbrel(args);
    ASSERT_LE(r.status, 1) << r.err;  // the edge series holds files without a message
    expectValid(t.path() / "r.json", in);
    const json j = load(t.path() / "r.json");
    // Holds as long as each name in the sample corpus has an extension the walk takes; a sample
    // with another one would be skipped and leave the count short.
    EXPECT_EQ(j["files"]["read"], nimbrel::testing::sampleCorpus().size());
    // A file that was read ends up either written or failed, never in both counts and never in
    // neither.
    EXPECT_EQ(j["files"]["written"].get<std::size_t>() + j["files"]["failed"].get<std::size_t>(),
              nimbrel::testing::sampleCorpus().size());
    // The counts must be above zero as well, since a report can have the right shape and still say
    // that nothing was done.
    EXPECT_GT(j["fields"]["PID-5"]["changed"].get<int>(), 0);
    EXPECT_GT(j["free_text"]["fields_scanned"].get<int>(), 0);
  }
}

TEST(RunReport, PublicCorpusReportIsValidAndNamesEveryField) {
  NIMBREL_REQUIRE_REAL_CORPUS();
  tempDir t;
  const fs::path corpus = nimbrel::testing::corpusDir();
  const auto r = runNimbrel({"-salt", "s", "-all-fields", "-report", (t.path() / "r.json").string(), "-o",
                             (t.path() / "out").string(), corpus.string()});
  ASSERT_LE(r.status, 1) << r.err;
  expectValid(t.path() / "r.json", corpus);
  const json j = load(t.path() / "r.json");
  // Each failed file has its own entry in the list, so the count and the length of the list must
  // agree.
  EXPECT_EQ(j["files"]["failed"].get<std::size_t>(), j["files"]["failures"].size());
  // A lower bound instead of an exact number, so that the corpus can grow without breaking the
  // test.
  EXPECT_GT(j["messages"].get<int>(), 100);
}

// Under the profile and a site file: still valid, with the table in effect, its
// sources and the free-text shape categories.
TEST(RunReport, NamesTheProfileAndTheRulesFile) {
  tempDir t;
  writeFile(t.path() / "a.hl7", kReportMessage);
  // ZPI-2 is not in the built-in table: without this file the same message has it counted as
  // unlisted. Finding it among the rules below therefore proves that the file was applied.
  writeFile(t.path() / "site.toml", "[fields]\n\"ZPI-2\" = \"name\"\n");
  const auto r = runNimbrel({"-salt", "s", "-profile", "safe-harbor", "-rules", (t.path() / "site.toml").string(),
                             "-report", (t.path() / "r.json").string(), "-o", (t.path() / "out").string(),
                             (t.path() / "a.hl7").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  expectValid(t.path() / "r.json");
  const json j = load(t.path() / "r.json");
  // The order is part of the check: the built-in table, then the profile, then the site file under
  // the path given on the command line.
  EXPECT_EQ(j["rules"]["sources"], json::array({"built-in", "profile safe-harbor", (t.path() / "site.toml").string()}));
  EXPECT_EQ(j["rules"]["fields"]["ZPI-2"], "name");
  EXPECT_EQ(j["rules"]["fields"]["MSH-7"], "date");
  EXPECT_EQ(j["rules"]["fields"]["PID-7"], "birth-date");
  EXPECT_FALSE(j["rules"]["pattern_categories"].empty());
}

TEST(RunReport, HoldsNoValueFromAMessageNorTheSalt) {
  tempDir t;
  writeFile(t.path() / "a.hl7", kReportMessage);
  const std::string salt = "QuartzWombat-Salt-991";
  const auto r = runNimbrel({"-salt", salt, "-all-fields", "-report", (t.path() / "r.json").string(), "-o",
                             (t.path() / "out").string(), (t.path() / "a.hl7").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = readFile(t.path() / "r.json");
  // The search covers the whole text of the report, keys and paths included, so a value added here
  // must not be a word the report uses itself. "QuartzWombat" is the start of the salt and catches
  // a shortened copy; "custom" is the content of ZPI-2, a field the report names but must not
  // quote.
  for (const std::string_view value : {std::string_view(salt), std::string_view("QuartzWombat"), std::string_view("ZANZIBARIA"),
                                       std::string_view("QUENTILDA"), std::string_view("MRN778899"), std::string_view("ALT5566"),
                                       std::string_view("Quarrystone"), std::string_view("CTRL42"), std::string_view("SENDFAC"),
                                       std::string_view("custom")})
    EXPECT_EQ(text.find(value), std::string::npos) << value;
  const json j = load(t.path() / "r.json");
  EXPECT_EQ(j["rules"]["salt"], "set");
  EXPECT_EQ(j["options"]["salt"], "given");
  // What the message held, in counts.
  EXPECT_EQ(j["fields"]["PID-3"]["repetitions"], 2);
  // PID-3 is "MRN778899^^^H~ALT5566^^^X": the tilde separates two repetitions, and each holds an
  // identifier that gets changed.
  EXPECT_EQ(j["fields"]["PID-3"]["changed"], 2);
  EXPECT_EQ(j["fields"]["PID-5"]["kind"], "name");
  // The note repeats both parts of the patient's name and the first identifier from PID, one time
  // each, which makes three replacements.
  EXPECT_EQ(j["fields"]["OBX-5"]["replaced"], 3);
  EXPECT_EQ(j["unlisted"]["segments"]["ZPI"], 1);
  EXPECT_EQ(j["unlisted"]["fields"]["ZPI-2"], 1);
  // The segment is "ZPI|1|custom|", so field 3 is the empty one after the last bar, and an empty
  // field is not counted as unlisted. It is looked up with count because operator[] on a const
  // json needs the key to exist.
  EXPECT_EQ(j["unlisted"]["fields"].count("ZPI-3"), 0u);  // empty
  // In MSH the separator itself is field 1 and "^~\&" is field 2, which puts CTRL42 at field 10.
  EXPECT_EQ(j["unlisted"]["fields"]["MSH-10"], 1);
  EXPECT_EQ(j["messages"], 1);
  // Sizes are those of the raw bytes, segment ends included: the input as it was stored and the
  // output as it lies on disk.
  EXPECT_EQ(j["bytes"]["in"], kReportMessage.size());
  EXPECT_EQ(j["bytes"]["out"], fs::file_size(t.path() / "out/a.hl7"));
}

TEST(RunReport, FailuresSkippedFilesAndUnreadableDirectories) {
  tempDir t;
  const fs::path in = t.path() / "in";
  fs::create_directories(in / "locked");
  writeFile(in / "good.hl7", kReportMessage);
  writeFile(in / "empty.hl7", "no message here\n");
  writeFile(in / "notes.bak", kReportMessage);
  writeFile(in / "README", "x");
  writeFile(in / "b.BAK", "x");
  // Valid and with an accepted extension, so the failed and skipped counts below stay the same
  // whether or not the run can enter this directory.
  writeFile(in / "locked" / "hidden.hl7", kReportMessage);
  fs::permissions(in / "locked", fs::perms::none);
  const std::vector<std::string> args{"-salt", "s", "-report", (t.path() / "r.json").string(), "-o",
                                      (t.path() / "out").string(), in.string()};
  // Root reads every directory anyway: run as nobody then, where setpriv can.
  const bool checkUnreadable = nimbrel::testing::canRunUnprivileged();
  nimbrel::testing::runResult r;
  if (checkUnreadable) {
    // The other user has to create the report and the output directory in here, and has to list
    // and read the input tree. The locked directory stays closed to it.
    fs::permissions(t.path(), fs::perms::all);
    fs::permissions(in, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    r = nimbrel::testing::runNimbrelUnprivileged(args);
  } else {
    r = runNimbrel(args);
  }
  // Opened again before any assertion can leave the test, so that the temporary directory can be
  // emptied.
  fs::permissions(in / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  expectValid(t.path() / "r.json");
  const json j = load(t.path() / "r.json");
  EXPECT_EQ(j["files"]["failed"], 1);
  ASSERT_EQ(j["files"]["failures"].size(), 1u);
  EXPECT_EQ(j["files"]["failures"][0]["path"], (in / "empty.hl7").string());
  // The text of its ERR line.
  EXPECT_NE(r.err.find("ERR " + (in / "empty.hl7").string() + ": " +
                       j["files"]["failures"][0]["error"].get<std::string>() + "\n"),
            std::string::npos)
      << r.err;
  // notes.bak and b.BAK are counted together, so the extension is taken in lower case; README has
  // none and is counted under the empty key.
  EXPECT_EQ(j["files"]["skipped_by_extension"], json({{".bak", 2}, {"", 1}}));
  if (checkUnreadable) {
    EXPECT_EQ(j["files"]["unreadable_directories"], json::array({(in / "locked").string()}));
  }
}

TEST(RunReport, WrittenAfterAFatalErrorWithIt) {
  tempDir t;
  fs::create_directories(t.path() / "empty");
  // Seeded with text that is not JSON, so that a report which parses below must have replaced it.
  writeFile(t.path() / "r.json", "old");
  const auto r = runNimbrel({"-report", (t.path() / "r.json").string(), (t.path() / "empty").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimbrel: no files to process (see -ext)\n");
  expectValid(t.path() / "r.json");
  const json j = load(t.path() / "r.json");
  EXPECT_EQ(j["error"], "no files to process (see -ext)");
  EXPECT_EQ(j["options"]["salt"], "random");
  // Only the report itself is left: no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
}

TEST(RunReport, AReportThatCannotBeWrittenIsAnError) {
  tempDir t;
  writeFile(t.path() / "a.hl7", kReportMessage);
  // The message itself is one that other runs here process with status 0, so the 1 comes from the
  // report. The missing parent directories are not created for it.
  const auto r = runNimbrel({"-salt", "s", "-report", (t.path() / "no/such/dir/r.json").string(),
                             (t.path() / "a.hl7").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nimbrel: cannot write the report: "), std::string::npos) << r.err;
}

TEST(RunReport, StandardInputAndOneFileToStandardOutput) {
  tempDir t;
  writeFile(t.path() / "a.hl7", kReportMessage);
  const auto in = runNimbrel({"-salt", "s", "-report", (t.path() / "stdin.json").string(), "-"}, kReportMessage);
  const auto one = runNimbrel({"-salt", "s", "-report", (t.path() / "file.json").string(), (t.path() / "a.hl7").string()});
  ASSERT_EQ(in.status, 0) << in.err;
  ASSERT_EQ(one.status, 0) << one.err;
  // The same salt and the same message must give the same bytes however the message came in;
  // without a fixed salt the two runs could not be compared.
  EXPECT_EQ(in.out, one.out);
  expectValid(t.path() / "stdin.json");
  expectValid(t.path() / "file.json");
  const json a = load(t.path() / "stdin.json"), b = load(t.path() / "file.json");
  EXPECT_EQ(a["options"]["mode"], "stdin");
  EXPECT_EQ(b["options"]["mode"], "stdout");
  EXPECT_EQ(a["fields"], b["fields"]);
  EXPECT_EQ(a["bytes"]["out"], in.out.size());
}

// A dry run writes nothing, anywhere, in every mode, and reports what the real
// run then does.
// The report replaces its file when the run ends, after the inputs were read and
// the outputs written: a report named like one of them must stop the run before
// it starts, and no report may be written then.
TEST(RunReport, NeverReplacesAFileTheRunReadsOrWrites) {
  struct clash {
    const char* name;
    std::vector<std::string> args;  // after "-salt s -report <report>"; "@" is the test's directory
    std::string report;             // relative to the test's directory
    bool throughShell = false;      // args are a shell command's redirections around "nimbrel ... -"
    std::string said;               // what standard error must hold
    int status = 1;
  };
  // The cases differ in how the clash has to be noticed. link.json has a name of its own but leads
  // to in/a.hl7, out/a.hl7 does not exist before the run and can be matched by its path alone, and
  // with redirections the binary is given no name for the file at all.
  const std::vector<clash> cases = {
      {"an input of the tree, -o", {"-o", "@/out", "@/in"}, "in/a.hl7", false, "would replace the input "},
      {"an input of the tree, -i", {"-i", "@/in"}, "in/a.hl7", false, "would replace the input "},
      {"an input through a link", {"-o", "@/out", "@/in"}, "link.json", false, "would replace the input "},
      {"an input, dry run", {"-dry-run", "-o", "@/out", "@/in"}, "in/a.hl7", false, "would replace the input "},
      {"the one file to standard output", {"@/in/a.hl7"}, "in/a.hl7", false, "would replace the input "},
      {"an output not there yet", {"-o", "@/out", "@/in"}, "out/a.hl7", false, "would replace the output "},
      {"an output there already", {"-o", "@/old", "@/in"}, "old/a.hl7", false, "would replace the output "},
      {"standard input's file", {"< @/in/a.hl7"}, "in/a.hl7", true, "would replace the input read from standard input"},
      {"standard output's file", {"< @/in/b.hl7 1<> @/result.hl7"}, "result.hl7", true,
       "would replace the output written to standard output"},
      {"the salt file", {"-salt-file", "@/salt", "-"}, "salt", false, "is the salt file", 2},
  };
  for (const clash& c : cases) {
    tempDir t;
    const std::string dir = t.path().string();
    const auto at = [&](std::string a) {
      // Loops because one string can hold several marks, as in "< @/in/b.hl7 1<> @/result.hl7".
      // The search starts from the front each time, so the directory's own path must not contain
      // the mark.
      for (std::size_t k; (k = a.find('@')) != std::string::npos;) a.replace(k, 1, dir);
      return a;
    };
    fs::create_directories(t.path() / "in");
    fs::create_directories(t.path() / "old");
    writeFile(t.path() / "in/a.hl7", kReportMessage);
    writeFile(t.path() / "in/b.hl7", kReportMessage);
    writeFile(t.path() / "old/a.hl7", "an earlier run's output");
    writeFile(t.path() / "result.hl7", "what standard output held");
    writeFile(t.path() / "salt", "s");
    ::chmod((t.path() / "salt").c_str(), 0600);
    fs::create_symlink(t.path() / "in/a.hl7", t.path() / "link.json");
    // Taken after the last piece of the setup, so that any difference found later comes from the
    // run.
    const auto before = listing(t.path());
    const std::string report = (t.path() / c.report).string();

    nimbrel::testing::runResult r;
    if (c.throughShell) {
      // The words after the script become $0 and $1, so the paths of the binary and the report are
      // passed quoted, while the redirections are pasted in for the shell to parse. exec makes the
      // exit status the binary's own. "1<>" opens result.hl7 without truncating it; a plain ">"
      // would empty the file before the binary starts.
      r = runProgram({"/bin/sh", "-c", "exec \"$0\" -salt s -report \"$1\" - " + at(c.args[0]), NIMBREL_BINARY, report});
    } else {
      std::vector<std::string> args{"-report", report};
      // The salt file case brings its own salt; the others get a fixed one in front.
      if (c.args[0] != "-salt-file") args.insert(args.begin(), {"-salt", "s"});
      for (const std::string& a : c.args) args.push_back(at(a));
      r = runNimbrel(args, kReportMessage);
    }
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // This also covers directories: a refused run must not leave an empty "out" behind.
    EXPECT_EQ(listing(t.path()), before) << c.name << ": the run must change nothing";
  }
}

TEST(DryRun, LeavesTheFileSystemAsItWasAndReportsWhatTheRunWould) {
  tempDir t;
  const fs::path tree = t.path() / "tree";
  const fs::path in = tree / "in";
  for (const auto& f : nimbrel::testing::sampleCorpus()) {
    if (!f.name.starts_with("mixed/") && !f.name.starts_with("edge/")) continue;  // enough shapes
    fs::create_directories((in / f.name).parent_path());
    writeFile(in / f.name, f.bytes);
  }
  writeFile(in / "skip.bak", kReportMessage);
  const fs::path out = tree / "out";
  struct mode {
    std::vector<std::string> args;
  };
  // The order matters: -o leaves the inputs as they were, while -i rewrites them in place and
  // would hand changed files to a mode that came after it.
  const std::vector<mode> modes = {
      {{"-o", out.string(), in.string()}},
      {{"-i", in.string()}},
  };
  for (const mode& m : modes) {
    const auto before = listing(tree);
    // The report is placed beside the tree, not in it, because a dry run does write its report and
    // the listing would show that.
    std::vector<std::string> dry{"-salt", "s", "-dry-run", "-report", (t.path() / "dry.json").string()};
    dry.insert(dry.end(), m.args.begin(), m.args.end());
    const auto r = runNimbrel(dry);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" errors (dry run: nothing written)\n"), std::string::npos) << r.err;
    EXPECT_EQ(listing(tree), before) << m.args[0];
    // Has to come before the real run, which in the -i mode replaces the files this check reads.
    expectValid(t.path() / "dry.json", in);

    std::vector<std::string> real{"-salt", "s", "-report", (t.path() / "real.json").string()};
    real.insert(real.end(), m.args.begin(), m.args.end());
    EXPECT_EQ(runNimbrel(real).status, r.status);
    // Shows that the listing notices a real run; without this, equal listings after the dry run
    // would prove little.
    EXPECT_NE(listing(tree), before);
    const json d = load(t.path() / "dry.json");
    EXPECT_TRUE(d["dry_run"].get<bool>());
    // Counts, failures and byte totals must all match, so a dry run has to do the full work on
    // each file and leave out just the writing.
    EXPECT_EQ(comparable(d), comparable(load(t.path() / "real.json"))) << m.args[0];
  }

  // Standard input and one file to standard output: nothing on standard output.
  writeFile(t.path() / "one.hl7", kReportMessage);
  const auto before = listing(t.path() / "one.hl7");
  const auto file = runNimbrel({"-salt", "s", "-dry-run", (t.path() / "one.hl7").string()});
  const auto piped = runNimbrel({"-salt", "s", "-dry-run", "-"}, kReportMessage);
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "");
  // This is the whole of standard error: a run on standard input prints no line with file counts.
  EXPECT_EQ(piped.err, "nimbrel: dry run: nothing written\n");
  EXPECT_EQ(listing(t.path() / "one.hl7"), before);
}

}  // namespace
}  // namespace nimbrel::cli
