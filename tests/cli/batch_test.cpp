// Batch runs of the real binary over real temporary trees.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scrub/walk/message.h"
#include "support/corpus.h"
#include "support/engine.h"
#include "support/filesize.h"
#include "support/run.h"

namespace nimbrel::cli {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::corpusDir;
using nimbrel::testing::modeOf;
using nimbrel::testing::readFile;
using nimbrel::testing::runNimbrel;
using nimbrel::testing::runResult;
using nimbrel::testing::tempDir;
using nimbrel::testing::writeFile;
using strings = std::vector<std::string>;

// Puts one id into both MSH-10 and PID-3. For n from 0 to 899999 the id has six digits, so each
// message is 91 bytes long and sizes can be worked out from the count.
std::string message(int n) {
  std::string id = std::to_string(100000 + n);
  std::string m = "MSH|^~\\&|LAB|HOSP|||20200101||ADT^A01|";
  m.append(id).append("|P|2.5\rPID|1||").append(id).append("^^^H||DOE^JOHN||19700101|M\r");
  return m;
}

// Many messages, for results that outgrow a pipe buffer or a size limit.
std::string messages(int count) {
  std::string all;
  for (int k = 0; k < count; ++k) all.append(message(k));
  return all;
}

// What one pass over `input` gives under the salt every test uses.
std::string scrubbed(std::string_view input) {
  // The expected bytes come from the binary itself, reading standard input, so the tests compare
  // the batch paths with the single-stream path. The input must hold a message, or the status
  // check fails.
  const runResult r = runNimbrel({"-salt", "s", "-"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Takes args by value because it puts the salt in front. Tests pass relative paths together with
// cwd, so the paths in the reported lines don't depend on where the temporary directory is.
runResult run(const fs::path& cwd, strings args) {
  args.insert(args.begin(), {"-salt", "s"});
  return runNimbrel(args, {}, cwd);
}

// Without content, the message number is the length of the relative path: "a.hl7" has 5 characters
// and gets id 100005. Paths of equal length therefore share their content.
void makeFiles(const fs::path& root, const strings& files, std::string_view content = {}) {
  for (const std::string& f : files) {
    fs::create_directories((root / f).parent_path());
    writeFile(root / f, content.empty() ? message(static_cast<int>(f.size())) : content);
  }
}

// Sorted, because directory iteration has no fixed order. Directories are left out, so a test that
// cares about an empty one has to ask for it separately.
strings filesBelow(const fs::path& root) {
  strings out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

void expectNoTemporaryFiles(const fs::path& root) {
  for (const std::string& f : filesBelow(root)) EXPECT_EQ(f.find(".nimbrel-tmp-"), std::string::npos) << f;
}

std::string summary(int ok, int errors) {
  return "nimbrel: " + std::to_string(ok) + " files ok, " + std::to_string(errors) + " errors\n";
}

// Uses the engine's own constant, so a change of its wording reaches these expectations as well.
std::string noMessage(std::string_view path) {
  std::string line = "ERR ";
  line.append(path).append(": ").append(errNoMessage).append("\n");
  return line;
}

// Runs a shell line in `cwd` with the binary as "$B"; returns its exit status.
int shell(const fs::path& cwd, const std::string& line) {
  // A real shell is needed for redirections, pipes and ulimit. The directory stands in single
  // quotes, so its path must not contain one. A shell ended by a signal gives -1, which no
  // expected status equals.
  const std::string cmd = "cd '" + cwd.string() + "' && B='" NIMBREL_BINARY "' && " + line;
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

using nimbrel::testing::fileSizeLimit;

// A directory counts as a single input when the walk finds one file with a listed extension;
// only.bak beside x.hl7 is passed over.
TEST(StdoutMode, OneFileOrOneDirectoryWithOneFile) {
  tempDir t;
  makeFiles(t.path(), {"a.hl7", "d/only.bak", "d/x.hl7"});
  for (const strings& args : {strings{"a.hl7"}, strings{"d"}}) {
    const runResult r = run(t.path(), args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, scrubbed(readFile(t.path() / (args[0] == "d" ? "d/x.hl7" : "a.hl7"))));
    EXPECT_EQ(r.err, summary(1, 0));
  }
}

TEST(StdoutMode, InputWithoutAMessageWritesNothing) {
  tempDir t;
  writeFile(t.path() / "note.txt", "just text\n");
  const runResult r = run(t.path(), {"note.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, noMessage("note.txt") + summary(0, 1));
}

// /dev/full refuses each write with ENOSPC, and the pipe case closes the reading end. Both must
// end as an ordinary failed file with a summary.
TEST(StdoutMode, AWriteErrorIsAFailedFile) {
  tempDir t;
  // 3000 messages of 91 bytes are 273,000 bytes, so the binary can't finish writing before the
  // reader has gone.
  writeFile(t.path() / "big.hl7", messages(3000));  // more than a pipe holds
  EXPECT_EQ(shell(t.path(), "\"$B\" -salt s big.hl7 > /dev/full 2> err"), 1);
  EXPECT_EQ(readFile(t.path() / "err"), "ERR big.hl7: write standard output: No space left on device\n" + summary(0, 1));
  // The pipeline returns the status of true, hence the 0 here; the binary's own status goes
  // through a file. That it is 1 shows that the process survived the broken pipe instead of being
  // killed by SIGPIPE.
  EXPECT_EQ(shell(t.path(), "{ \"$B\" -salt s big.hl7 2> err; echo $? > status; } | true"), 0);
  EXPECT_EQ(readFile(t.path() / "status"), "1\n");
  EXPECT_EQ(readFile(t.path() / "err"), "ERR big.hl7: write standard output: Broken pipe\n" + summary(0, 1));
}

TEST(OutputTree, MirrorsTheTreeInJobOrder) {
  tempDir t;
  makeFiles(t.path() / "in", {"b.hl7", "a/z.hl7", "a.hl7", "data.old/notes", "message.bak", ".hidden.msg"});
  // One worker makes the order of the verbose lines predictable. The names also cover a hidden
  // file, which is taken, and two files whose extension is not listed.
  const runResult r = run(t.path(), {"-v", "-j", "1", "-o", "out", "in"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // Jobs follow the names within each directory, so "a" and what it holds come before "a.hl7". The
  // listing below compares whole paths as bytes, where '.' sorts before '/', and so has these two
  // the other way round.
  EXPECT_EQ(r.err, "in/.hidden.msg\nin/a/z.hl7\nin/a.hl7\nin/b.hl7\n" + summary(4, 0));
  EXPECT_EQ(filesBelow(t.path() / "out"), (strings{".hidden.msg", "a.hl7", "a/z.hl7", "b.hl7"}));
  for (const std::string& f : filesBelow(t.path() / "out"))
    EXPECT_EQ(readFile(t.path() / "out" / f), scrubbed(readFile(t.path() / "in" / f))) << f;
}

TEST(OutputTree, SeveralArgumentsKeepTheirBaseNames) {
  tempDir t;
  makeFiles(t.path(), {"in/a/b.hl7", "more/c.hl7", "message.bak", "-"});
  // A file named outright is taken whatever its extension, and "-" among several arguments is a
  // file of that name. With more than one argument each directory keeps its own name below out,
  // unlike the single directory in the test above.
  const runResult r = run(t.path(), {"-o", "out", "message.bak", "in", "more", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, summary(4, 0));
  EXPECT_EQ(filesBelow(t.path() / "out"), (strings{"-", "in/a/b.hl7", "message.bak", "more/c.hl7"}));
}

TEST(OutputTree, ExtensionSets) {
  tempDir t;
  makeFiles(t.path() / "in", {"x.TXT", "y.hl7", "noext", ".hl7", "archive.tar.HL7", "data.old/notes"});
  // The first row shows how a list is read: spaces around an entry and its letter case don't
  // matter, empty entries are dropped, and "HL7" without its dot matches nothing. The other rows
  // show that only the last suffix counts and that a file called just ".hl7" has that extension.
  const struct {
    std::string ext;
    strings want;
  } cases[] = {
      {"HL7, .Txt ,,", {"x.TXT"}},
      {"*", {".hl7", "archive.tar.HL7", "data.old/notes", "noext", "x.TXT", "y.hl7"}},
      {".hl7", {".hl7", "archive.tar.HL7", "y.hl7"}},
  };
  for (const auto& c : cases) {
    // Results of the previous row would otherwise be listed with those of this one.
    fs::remove_all(t.path() / "out");
    const runResult r = run(t.path(), {"-ext", c.ext, "-o", "out", "in"});
    EXPECT_EQ(r.status, 0) << c.ext << r.err;
    EXPECT_EQ(filesBelow(t.path() / "out"), c.want) << c.ext;
  }
  // The wildcard has to be the whole value: with a space in front it matches no file, and the run
  // ends before the output directory is made.
  const runResult none = run(t.path(), {"-ext", " *", "-o", "out2", "in"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "nimbrel: no files to process (see -ext)\n");
  EXPECT_FALSE(fs::exists(t.path() / "out2"));
}

TEST(OutputTree, FailuresAreReportedAndTheRestGoesOn) {
  tempDir t;
  makeFiles(t.path() / "in", {"a/x.hl7", "b.hl7", "c.hl7", "e.hl7"});
  writeFile(t.path() / "in" / "d.hl7", "no message here\n");
  fs::create_directory_symlink(t.path() / "in" / "a", t.path() / "in" / "dir.hl7");
  fs::create_directories(t.path() / "out" / "c.hl7");
  writeFile(t.path() / "out" / "a", "a plain file where a directory is needed");
  const runResult r = run(t.path(), {"-v", "-j", "1", "-o", "out", "in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERR in/a/x.hl7: mkdir out/a: Not a directory\n"
            "in/b.hl7\n"
            "ERR in/c.hl7: write out/c.hl7: Is a directory\n" +
                noMessage("in/d.hl7") + "ERR in/dir.hl7: not a regular file\nin/e.hl7\n" + summary(2, 4));
  EXPECT_EQ(filesBelow(t.path() / "out"), (strings{"a", "b.hl7", "e.hl7"}));
  EXPECT_TRUE(fs::is_empty(t.path() / "out" / "c.hl7"));
}

TEST(OutputTree, ExistingOutputsKeepTheirBitsNewOnesFollowTheUmask) {
  tempDir t;
  makeFiles(t.path() / "in", {"old.hl7", "sub/new.hl7"});
  makeFiles(t.path() / "out", {"old.hl7"}, "earlier result");
  ::chmod((t.path() / "out" / "old.hl7").c_str(), 0600);
  // The child inherits this mask. New files get 0666 without 027, which is 0640, and new
  // directories 0777 without 027, which is 0750. The old mask is put back right after the run, so
  // that later tests don't see it.
  const mode_t saved = ::umask(027);
  const runResult r = run(t.path(), {"-o", "out", "in"});
  ::umask(saved);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(modeOf(t.path() / "out" / "old.hl7"), 0600u);
  EXPECT_EQ(modeOf(t.path() / "out" / "sub"), 0750u);
  EXPECT_EQ(modeOf(t.path() / "out" / "sub" / "new.hl7"), 0640u);
  EXPECT_EQ(readFile(t.path() / "out" / "old.hl7"), scrubbed(readFile(t.path() / "in" / "old.hl7")));
}

TEST(InPlace, RewritesInputsAndIgnoresTheOutputDirectory) {
  tempDir t;
  makeFiles(t.path() / "in", {"a.hl7", "b/c.hl7"});
  ::chmod((t.path() / "in" / "a.hl7").c_str(), 0604);
  // Read before the run, since the run replaces these very files.
  const std::string a = readFile(t.path() / "in" / "a.hl7"), c = readFile(t.path() / "in" / "b" / "c.hl7");
  const runResult r = run(t.path(), {"-i", "-o", "out", "in"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, summary(2, 0));
  EXPECT_FALSE(fs::exists(t.path() / "out"));
  EXPECT_EQ(readFile(t.path() / "in" / "a.hl7"), scrubbed(a));
  EXPECT_EQ(readFile(t.path() / "in" / "b" / "c.hl7"), scrubbed(c));
  // 0604 is an unusual mode, so finding it again shows that the bits were carried over from the
  // input and not taken from a default.
  EXPECT_EQ(modeOf(t.path() / "in" / "a.hl7"), 0604u);
  expectNoTemporaryFiles(t.path());
}

// One file is reached by several routes, and the expected bytes are those of a single pass.
// Repeated names and symbolic links fold into one job, while a hard link is a job of its own.
TEST(InPlace, EveryFileIsDeIdentifiedExactlyOnce) {
  tempDir t;
  makeFiles(t.path() / "d", {"a.hl7", "b.hl7"});
  const std::string a = readFile(t.path() / "d" / "a.hl7");
  fs::create_symlink("a.hl7", t.path() / "d" / "link.hl7");
  fs::create_hard_link(t.path() / "d" / "b.hl7", t.path() / "d" / "hard.hl7");
  const std::string b = readFile(t.path() / "d" / "b.hl7");
  // a.hl7 by name, twice, beside its directory and through the link.
  const runResult r = run(t.path(), {"-i", "d/a.hl7", "./d/a.hl7", "d", "d/link.hl7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, summary(3, 0));  // a.hl7, b.hl7 and its second name hard.hl7
  // The write must go to the link's target; replacing the link itself would leave a regular file
  // here.
  EXPECT_TRUE(fs::is_symlink(t.path() / "d" / "link.hl7"));
  EXPECT_EQ(readFile(t.path() / "d" / "a.hl7"), scrubbed(a));
  EXPECT_EQ(readFile(t.path() / "d" / "b.hl7"), scrubbed(b));
  EXPECT_EQ(readFile(t.path() / "d" / "hard.hl7"), scrubbed(b));
}

TEST(InPlace, KeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  tempDir t;
  makeFiles(t.path(), {"a.hl7"});
  // User and group differ, so mixing them up would show.
  ASSERT_EQ(::chown((t.path() / "a.hl7").c_str(), 4321, 4322), 0);
  EXPECT_EQ(run(t.path(), {"-i", "a.hl7"}).status, 0);
  struct stat st;
  ASSERT_EQ(::stat((t.path() / "a.hl7").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

TEST(AtomicWrites, AWriteThatFailsHalfWayLeavesEveryFileIntact) {
  tempDir t;
  const std::string big = messages(2000);
  makeFiles(t.path(), {"big.hl7", "in/big.hl7"}, big);
  makeFiles(t.path(), {"out/big.hl7"}, "earlier result");
  runResult inPlace, tree;
  {
    // The child inherits the limit, and 2000 messages make 182,000 bytes of input, so the write
    // breaks off part of the way. The inner block ends the limiter's lifetime before the checks;
    // the two results are declared outside it to outlive it.
    fileSizeLimit limit(16384);  // the results are far larger
    inPlace = run(t.path(), {"-i", "big.hl7"});
    tree = run(t.path(), {"-o", "out", "in"});
  }
  EXPECT_EQ(inPlace.status, 1);
  EXPECT_EQ(inPlace.err, "ERR big.hl7: write big.hl7: File too large\n" + summary(0, 1));
  EXPECT_EQ(readFile(t.path() / "big.hl7"), big);
  EXPECT_EQ(tree.status, 1);
  EXPECT_EQ(tree.err, "ERR in/big.hl7: write out/big.hl7: File too large\n" + summary(0, 1));
  EXPECT_EQ(readFile(t.path() / "out" / "big.hl7"), "earlier result");
  // The complete listing also proves that neither run left a temporary file.
  EXPECT_EQ(filesBelow(t.path()), (strings{"big.hl7", "in/big.hl7", "out/big.hl7"}));
}

TEST(AtomicWrites, LeftoversOfAnInterruptedRunGoWhenTheirFileIsWritten) {
  tempDir t;
  makeFiles(t.path() / "in", {"a.hl7", "sub/b.hl7"});
  // A leftover is named after its target: a dot, the file name, the marker and six characters. The
  // third belongs to gone.hl7, which neither run writes. Their endings are not listed extensions,
  // so they are not picked up as inputs, and both summaries count two files.
  const strings left = {".a.hl7.nimbrel-tmp-Ab12Z9", "sub/.b.hl7.nimbrel-tmp-000000", ".gone.hl7.nimbrel-tmp-Ab12Z9"};
  makeFiles(t.path() / "in", left, "part of a result");
  makeFiles(t.path() / "out", left, "part of a result");
  const runResult tree = run(t.path(), {"-o", "out", "in"});
  EXPECT_EQ(tree.err, summary(2, 0));
  // Only a leftover whose file was written goes: another may belong to a run still going.
  EXPECT_EQ(filesBelow(t.path() / "out"), (strings{".gone.hl7.nimbrel-tmp-Ab12Z9", "a.hl7", "sub/b.hl7"}));
  const runResult inPlace = run(t.path(), {"-i", "in"});
  EXPECT_EQ(inPlace.err, summary(2, 0));
  EXPECT_EQ(filesBelow(t.path() / "in"), (strings{".gone.hl7.nimbrel-tmp-Ab12Z9", "a.hl7", "sub/b.hl7"}));
}

TEST(Refusals, FatalBeforeAnyFileIsTouched) {
  tempDir t;
  makeFiles(t.path(), {"a.hl7", "two/a.hl7", "two/b.hl7", "x/d/a.hl7", "y/d/a.hl7", "x/f.hl7", "y/f.hl7"});
  fs::create_directory(t.path() / "empty");
  const std::string before = readFile(t.path() / "a.hl7");
  // The rows cover a missing argument before or after a good one, a run that finds no file,
  // several arguments without a place to write to, two inputs that map to one output, and an
  // output that is itself an input. One file named twice still counts as several.
  const struct {
    strings args;
    std::string err;
  } cases[] = {
      {{"-i", "a.hl7", "missing.hl7"}, "stat missing.hl7: No such file or directory"},
      {{"-o", "out", "missing", "a.hl7"}, "stat missing: No such file or directory"},
      {{"-o", "out", "empty"}, "no files to process (see -ext)"},
      {{"empty"}, "no files to process (see -ext)"},
      {{"two"}, "multiple files: use -o <dir> or -i"},
      {{"a.hl7", "empty"}, "multiple files: use -o <dir> or -i"},
      {{"a.hl7", "a.hl7"}, "multiple files: use -o <dir> or -i"},
      {{"-o", "out", "x/d", "y/d"}, "output out/d/a.hl7 would be written from both x/d/a.hl7 and y/d/a.hl7"},
      {{"-o", "out", "x/f.hl7", "y/f.hl7"}, "output out/f.hl7 would be written from both x/f.hl7 and y/f.hl7"},
      {{"-o", ".", "a.hl7"}, "output a.hl7 would overwrite the input a.hl7; use -i to rewrite files in place"},
      {{"-o", "two", "two"}, "output two/a.hl7 would overwrite the input two/a.hl7; use -i to rewrite files in place"},
  };
  // The rows share one tree, which works only because a refused run changes nothing; the two
  // checks after the loop confirm it.
  for (const auto& c : cases) {
    const runResult r = run(t.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nimbrel: " + c.err + "\n");
  }
  EXPECT_FALSE(fs::exists(t.path() / "out"));
  EXPECT_EQ(readFile(t.path() / "a.hl7"), before);
}

TEST(Refusals, AnEarlierRunsResultsInsideTheTreeAreCollected) {
  tempDir t;
  makeFiles(t.path() / "in", {"a.hl7"});
  // The output directory lies inside the input tree, but the first run has not yet made it when
  // the inputs are collected, so only one file is counted.
  EXPECT_EQ(run(t.path(), {"-o", "in/out", "in"}).err, summary(1, 0));
  // Now in/out/a.hl7 is an input, and the output of in/a.hl7 as well.
  const runResult again = run(t.path(), {"-o", "in/out", "in"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "nimbrel: output in/out/a.hl7 would overwrite the input in/out/a.hl7; use -i to rewrite files in place\n");
  // With the output elsewhere there is no clash, and the earlier result is processed like an
  // ordinary input, as out/a.hl7.
  EXPECT_EQ(run(t.path(), {"-o", "elsewhere", "in"}).err, summary(2, 0));
  EXPECT_EQ(filesBelow(t.path() / "elsewhere"), (strings{"a.hl7", "out/a.hl7"}));
}

TEST(Workers, AnyCountDoesEveryJobOnce) {
  tempDir t;
  strings files;
  for (int k = 0; k < 40; ++k) files.push_back("in/f" + std::to_string(k) + ".hl7");
  makeFiles(t.path(), files);
  // Zero and negative counts are accepted, and 1000 is far more than the 40 jobs. The outcome must
  // be the same for each.
  for (const char* j : {"0", "-3", "1", "1000"}) {
    fs::remove_all(t.path() / "out");
    const runResult r = run(t.path(), {"-j", j, "-o", "out", "in"});
    EXPECT_EQ(r.status, 0) << j;
    EXPECT_EQ(r.err, summary(40, 0)) << j;
    EXPECT_EQ(filesBelow(t.path() / "out").size(), 40u) << j;
  }
}

TEST(Workers, MoreDirectoriesThanTheProcessMayOpenFiles) {
  tempDir t;
  strings files;
  for (int k = 0; k < 100; ++k) files.push_back("in/d" + std::to_string(k) + "/f.hl7");
  makeFiles(t.path(), files);
  // With 100 directories and at most 32 descriptors, the run succeeds only if directories are
  // closed again along the way. The limit holds for this shell and its children, not for the test
  // process. The in-place run starts only if the first one succeeded.
  EXPECT_EQ(shell(t.path(), "ulimit -n 32 && \"$B\" -salt s -j 4 -o out in 2> err.tree && \"$B\" -salt s -j 4 -i in 2> err.in"), 0);
  EXPECT_EQ(readFile(t.path() / "err.tree"), summary(100, 0));
  EXPECT_EQ(readFile(t.path() / "err.in"), summary(100, 0));
  EXPECT_EQ(filesBelow(t.path() / "out").size(), 100u);
}

TEST(Workers, VerboseListsOnlyFilesDoneAndTheSummaryComesLast) {
  tempDir t;
  strings files;
  for (int k = 0; k < 30; ++k) files.push_back("in/f" + std::to_string(k) + ".hl7");
  makeFiles(t.path(), files);
  for (int k = 0; k < 10; ++k) writeFile(t.path() / "in" / ("bad" + std::to_string(k) + ".hl7"), "x");
  const runResult r = run(t.path(), {"-v", "-j", "8", "-o", "out", "in"});
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.err);
  // Eight workers finish in no fixed order, so lines are gathered in sets and only the summary's
  // place is checked. Sets drop repeats, so a size of 30 means 30 different names.
  std::set<std::string> done, failed;
  std::string line, last;
  while (std::getline(lines, line)) {
    last = line;
    if (line.starts_with("ERR ")) failed.insert(line);
    else if (!line.starts_with("nimbrel: ")) done.insert(line);
  }
  EXPECT_EQ(last + "\n", summary(30, 10));
  EXPECT_EQ(done.size(), 30u);
  for (const std::string& f : done) EXPECT_TRUE(f.starts_with("in/f")) << f;
  EXPECT_EQ(failed.size(), 10u);
  for (const std::string& f : failed) EXPECT_TRUE(f.starts_with("ERR in/bad")) << f;
}

TEST(Names, SpacesNonAsciiBytesAndLeadingDashes) {
  tempDir t;
  // Covers a space, valid UTF-8, bytes that are not valid UTF-8, and names that could be mistaken
  // for options.
  const strings names = {"my file.hl7", "caf\xc3\xa9.hl7", "\xff\xfe.hl7", "-x.hl7", "--.hl7"};
  makeFiles(t.path() / "in", names);
  strings args = {"-o", "out", "--"};
  for (const std::string& n : names) args.push_back(n);
  // Runs inside the input directory so that the names really begin with a dash; the "--" before
  // them ends the options. The output goes to a sibling directory, outside the inputs.
  runResult named = runNimbrel(strings{"-salt", "s", "-o", "../named", "--", "-x.hl7", "my file.hl7"}, {}, t.path() / "in");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(filesBelow(t.path() / "named"), (strings{"-x.hl7", "my file.hl7"}));
  const runResult walked = run(t.path(), {"-o", "out", "--", "in"});
  EXPECT_EQ(walked.status, 0) << walked.err;
  strings want = names;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(filesBelow(t.path() / "out"), want);
  for (const std::string& n : names) EXPECT_EQ(readFile(t.path() / "out" / n), scrubbed(readFile(t.path() / "in" / n))) << n;
}

TEST(Corpus, EveryFileSucceedsOrHasNoMessage) {
  NIMBREL_REQUIRE_REAL_CORPUS();
  tempDir t;
  // The wildcard takes each corpus file whatever its name, so the count below needs no extension
  // filter.
  const runResult r = run(t.path(), {"-ext", "*", "-o", "out", corpusDir().string()});
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
  std::size_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(corpusDir())) total += e.is_regular_file() ? 1 : 0;
  ASSERT_GT(total, 100u);
  std::istringstream lines(r.err);
  std::string line, last;
  std::size_t failed = 0;
  while (std::getline(lines, line)) {
    last = line;
    if (!line.starts_with("ERR ")) continue;
    ++failed;
    // A missing message is the only accepted reason for a failure; a read or write error would end
    // differently.
    EXPECT_TRUE(line.ends_with(std::string(": ") + std::string(errNoMessage))) << line;
  }
  // Ties the three counts together: successes and failures add up to the corpus, and the output
  // tree holds one file for each success.
  EXPECT_EQ(last + "\n", summary(static_cast<int>(total - failed), static_cast<int>(failed)));
  EXPECT_EQ(filesBelow(t.path() / "out").size(), total - failed);
  EXPECT_EQ(r.status, failed > 0 ? 1 : 0);
}

}  // namespace
}  // namespace nimbrel::cli
