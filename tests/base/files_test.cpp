#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/beside.h"
#include "base/fd.h"
#include "base/gather.h"
#include "base/io.h"
#include "support/run.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::tempDir;
using testing::writeFile;

// Names in `dir`, hidden ones included.
std::string listing(const fs::path& dir) {
  std::string names;
  for (const auto& e : fs::directory_iterator(dir)) names.append(e.path().filename().string()).append(" ");
  return names;
}

TEST(BesideFile, CommitPutsTheWholeFileInPlaceAndNothingElse) {
  for (const durability d : {durability::cached, durability::synced}) {
    tempDir t;
    const uniqueFd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    writeFile(t.path() / "old", "old bytes");

    besideFile f(d);
    ASSERT_TRUE(f.create(dir.get(), ".new.tmp", 0600));
    EXPECT_FALSE(besideFile(d).create(dir.get(), ".new.tmp", 0600));  // the name is taken
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(writeAll(f.fd(), "new bytes"));
    // Keeping the old file refuses its name and leaves no temporary file behind.
    EXPECT_FALSE(f.commit("old", true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(f.failed(), besideFile::step::rename);
    EXPECT_FALSE(f.held());
    EXPECT_EQ(listing(t.path()), "old ");
    EXPECT_EQ(readFile(t.path() / "old"), "old bytes");

    ASSERT_TRUE(f.create(dir.get(), ".new.tmp", 0600));
    ASSERT_TRUE(writeAll(f.fd(), "new bytes"));
    ASSERT_TRUE(f.commit("old", false));
    EXPECT_EQ(listing(t.path()), "old ");
    EXPECT_EQ(readFile(t.path() / "old"), "new bytes");
    EXPECT_EQ(fs::status(t.path() / "old").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Dropped before its commit, the file is gone.
    ASSERT_TRUE(f.create(dir.get(), ".other.tmp", 0600));
    f.discard();
    EXPECT_EQ(listing(t.path()), "old ");
  }
}

TEST(GatherWriter, HoldsSmallPiecesAndWritesEveryByteInOrder) {
  tempDir t;
  const uniqueFd fd(::open((t.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid());
  gatherWriter w(8);
  w.reset(fd.get());
  ASSERT_TRUE(w.append("abc"));
  ASSERT_TRUE(w.append("de"));
  EXPECT_EQ(w.written(), 0u);  // 5 bytes held, under the limit
  ASSERT_TRUE(w.append("fghij"));  // reaches it: all 10 go out
  EXPECT_EQ(w.written(), 10u);
  ASSERT_TRUE(w.append("k"));
  ASSERT_TRUE(w.flush("lmn"));
  EXPECT_EQ(w.written(), 14u);
  EXPECT_EQ(readFile(t.path() / "out"), "abcdefghijklmn");

  // A failed write says so and holds nothing afterwards.
  const uniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full.valid()) GTEST_SKIP() << "no /dev/full";
  w.reset(full.get());
  ASSERT_TRUE(w.append("xy"));
  EXPECT_FALSE(w.flush());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(w.flush());  // nothing left to write
}

}  // namespace
}  // namespace nimbrel
