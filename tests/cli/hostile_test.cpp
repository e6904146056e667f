// Batch runs of the real binary over trees that someone with write access to
// the input or output directory has laid traps in: links planted in the output
// tree, special files, endless inputs, names that hold line feeds.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.h"

namespace nimbrel::hostile {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::readFile;
using nimbrel::testing::runNimbrel;
using nimbrel::testing::runProgram;
using nimbrel::testing::runResult;
using nimbrel::testing::tempDir;
using nimbrel::testing::writeFile;
using strings = std::vector<std::string>;

const std::string kMessage = "MSH|^~\\&|LAB|HOSP|||20200101||ADT^A01|1|P|2.5\rPID|1||12345^^^H||DOE^JOHN||19700101|M\r";

std::string scrubbed() {
  const runResult r = runNimbrel({"-salt", "s", "-"}, kMessage);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The binary under `timeout`, so that a run that hangs fails the test rather
// than holding it.
runResult run(const fs::path& cwd, strings args) {
  args.insert(args.begin(), {"timeout", "-s", "KILL", "60", NIMBREL_BINARY, "-salt", "s"});
  return runProgram(args, {}, cwd);
}

void makeFiles(const fs::path& root, const strings& files) {
  for (const std::string& f : files) {
    fs::create_directories((root / f).parent_path());
    writeFile(root / f, kMessage);
  }
}

TEST(PlantedLinks, LinksPlantedInItAreNotFollowed) {
  tempDir t;
  const fs::path& p = t.path();
  makeFiles(p / "in", {"sub/a.hl7", "linked/b.hl7", "c.hl7", "d.hl7"});
  writeFile(p / "victim.txt", "victim");
  fs::create_directories(p / "out" / "sub");
  fs::create_directories(p / "elsewhere");
  fs::create_symlink("../../victim.txt", p / "out" / "sub" / "a.hl7");  // at a result's name
  fs::create_directory_symlink("../elsewhere", p / "out" / "linked");   // where a directory should be
  fs::create_symlink("../victim.txt", p / "out" / "c.hl7");
  fs::create_symlink("../nowhere", p / "out" / "d.hl7");  // dangling: would create a file outside
  const runResult r = run(p, {"-o", "out", "in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERR in/linked/b.hl7: mkdir out/linked: a symbolic link stands where a directory should be\n"
            "nimbrel: 3 files ok, 1 errors\n");
  EXPECT_EQ(readFile(p / "victim.txt"), "victim");
  EXPECT_TRUE(fs::is_empty(p / "elsewhere"));
  EXPECT_FALSE(fs::exists(p / "nowhere"));
  for (const char* f : {"sub/a.hl7", "c.hl7", "d.hl7"}) {
    EXPECT_FALSE(fs::is_symlink(p / "out" / f)) << f;
    EXPECT_EQ(readFile(p / "out" / f), scrubbed()) << f;
  }
  EXPECT_TRUE(fs::is_symlink(p / "out" / "linked"));
}

TEST(PlantedLinks, TheOutputDirectoryItselfMayBeALink) {
  tempDir t;
  const fs::path& p = t.path();
  makeFiles(p / "in", {"sub/a.hl7"});
  fs::create_directories(p / "real");
  fs::create_directory_symlink("real", p / "out");
  const runResult r = run(p, {"-o", "out", "in"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(p / "real" / "sub" / "a.hl7"), scrubbed());
}

}  // namespace
}  // namespace nimbrel::hostile
