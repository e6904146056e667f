#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "cli/atomicwrite.h"
#include "cli/files.h"
#include "support/filesize.h"
#include "support/run.h"

namespace nimbrel::cli {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::readFile;
using nimbrel::testing::tempDir;
using nimbrel::testing::writeFile;

mode_t modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Whatever a failed write may leave, it is never a temporary file.
bool onlyNames(const fs::path& dir, std::set<std::string> want) {
  std::set<std::string> got;
  for (const auto& e : fs::directory_iterator(dir)) got.insert(e.path().filename().string());
  return got == want;
}

using nimbrel::testing::fileSizeLimit;

TEST(ReadWhole, ReadsRegularFilesPipesAndReportsErrors) {
  tempDir t;
  const std::string f = (t.path() / "f").string();
  writeFile(f, std::string(100000, 'x') + "end");
  std::string data;
  EXPECT_EQ(readWhole(f, data), "");
  EXPECT_EQ(data, std::string(100000, 'x') + "end");

  // A pipe reports size 0 and is read to its end all the same.
  const std::string fifo = (t.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big(300000, 'p');
  std::thread writer([&] { writeFile(fifo, big); });
  EXPECT_EQ(readWhole(fifo, data), "");
  writer.join();
  EXPECT_EQ(data, big);

  EXPECT_EQ(readWhole(t.path().string(), data), "read: Is a directory");
  EXPECT_EQ(readWhole((t.path() / "none").string(), data), "open: No such file or directory");
}

TEST(MakeDirs, CreatesParentsAndNamesWhatIsInTheWay) {
  tempDir t;
  const mode_t old = ::umask(027);
  const std::string deep = (t.path() / "a" / "b" / "c").string();
  EXPECT_EQ(makeDirs(deep), "");
  ::umask(old);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(modeOf(t.path() / "a"), 0750u);
  EXPECT_EQ(makeDirs(deep), "");  // existing is fine

  writeFile(t.path() / "file", "x");
  const std::string blocked = (t.path() / "file" / "sub" / "dir").string();
  EXPECT_EQ(makeDirs(blocked), "mkdir " + (t.path() / "file").string() + ": Not a directory");
}

TEST(ReplaceFile, NewFilesGet0644UnderTheUmaskAndOldOnesKeepTheirBits) {
  tempDir t;
  const fs::path fresh = t.path() / "fresh.hl7", old = t.path() / "old.hl7";
  EXPECT_EQ(replaceFile(fresh.string(), "new", {.umask = 027}), "");
  EXPECT_EQ(readFile(fresh), "new");
  EXPECT_EQ(modeOf(fresh), 0640u);

  writeFile(old, "old content");
  ::chmod(old.c_str(), 0604);
  EXPECT_EQ(replaceFile(old.string(), "rewritten", {}), "");
  EXPECT_EQ(readFile(old), "rewritten");
  EXPECT_EQ(modeOf(old), 0604u);
  EXPECT_TRUE(onlyNames(t.path(), {"fresh.hl7", "old.hl7"}));
}

TEST(ReplaceFile, ALinkStaysAndItsTargetIsReplaced) {
  tempDir t;
  const fs::path target = t.path() / "target.hl7", link = t.path() / "link.hl7", chain = t.path() / "chain.hl7";
  writeFile(target, "old");
  fs::create_symlink("target.hl7", link);
  fs::create_symlink(link, chain);
  EXPECT_EQ(replaceFile(chain.string(), "new", {}), "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(chain));
  EXPECT_EQ(readFile(target), "new");

  // A dangling link gets its target created.
  const fs::path dangling = t.path() / "dangling.hl7";
  fs::create_symlink("made.hl7", dangling);
  EXPECT_EQ(replaceFile(dangling.string(), "made", {}), "");
  EXPECT_EQ(readFile(t.path() / "made.hl7"), "made");

  // A special file is written through, not replaced.
  const fs::path devnull = t.path() / "null.hl7";
  fs::create_symlink("/dev/null", devnull);
  EXPECT_EQ(replaceFile(devnull.string(), "gone", {}), "");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(ReplaceFile, AFailedWriteLeavesTheDestinationAsItWas) {
  tempDir t;
  const fs::path dest = t.path() / "big.hl7";
  const std::string original(10000, 'o');
  writeFile(dest, original);
  std::string err;
  {
    fileSizeLimit limit(4096);
    err = replaceFile(dest.string(), std::string(20000, 'n'), {});
  }
  EXPECT_EQ(err, "write " + dest.string() + ": File too large");
  EXPECT_EQ(readFile(dest), original);
  EXPECT_TRUE(onlyNames(t.path(), {"big.hl7"}));

  fs::create_directory(t.path() / "dir.hl7");
  EXPECT_EQ(replaceFile((t.path() / "dir.hl7").string(), "x", {}),
            "write " + (t.path() / "dir.hl7").string() + ": Is a directory");
  EXPECT_TRUE(fs::is_empty(t.path() / "dir.hl7"));

  writeFile(t.path() / "plain", "p");
  EXPECT_EQ(replaceFile((t.path() / "plain" / "x.hl7").string(), "x", {}),
            "write " + (t.path() / "plain" / "x.hl7").string() + ": Not a directory");
}

TEST(ReplaceFile, LongNamesStillGetATemporaryFile) {
  tempDir t;
  const fs::path dest = t.path() / (std::string(250, 'n') + ".hl7");
  EXPECT_EQ(replaceFile(dest.string(), "ok", {}), "");
  EXPECT_EQ(readFile(dest), "ok");
}

TEST(ReplaceFile, KeepsOwnerAndGroupWhenAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  tempDir t;
  const fs::path kept = t.path() / "kept.hl7", mine = t.path() / "mine.hl7";
  for (const fs::path& p : {kept, mine}) {
    writeFile(p, "old");
    ASSERT_EQ(::chown(p.c_str(), 4321, 4322), 0);
  }
  EXPECT_EQ(replaceFile(kept.string(), "new", {.keepOwner = true}), "");
  EXPECT_EQ(replaceFile(mine.string(), "new", {}), "");
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
}  // namespace nimbrel::cli
