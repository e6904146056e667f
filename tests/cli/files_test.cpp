/*
 * Runs the input buffer, the directory table, the temporary names and the result writer against
 * real files in temporary directories. The writer's tests run once for each of three option sets,
 * so the same expectations hold however the file is made. A write is either one writeAt call or a
 * begin, any number of appends and then commit or abort, and until the commit the destination must
 * look untouched. Most of these tests end by listing the directory, which is how a stray temporary
 * file would show. Tests that change the umask restore it before their first assertion that could
 * return early, because it belongs to the whole process.
 */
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
#include "cli/dirs.h"
#include "cli/files.h"
#include "cli/tempnames.h"
#include "support/filesize.h"
#include "support/run.h"

namespace nimbrel::cli {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::modeOf;
using nimbrel::testing::readFile;
using nimbrel::testing::tempDir;
using nimbrel::testing::writeFile;
using names = std::set<std::string>;

// Lists one level only. The iterator skips just "." and "..", so hidden temporary files count too,
// and the set makes the order in which the system returns entries irrelevant.
names namesIn(const fs::path& dir) {
  names got;
  for (const auto& e : fs::directory_iterator(dir)) got.insert(e.path().filename().string());
  return got;
}

using nimbrel::testing::fileSizeLimit;

TEST(InputBuffer, ReadsRegularFilesPipesAndReportsErrors) {
  tempDir t;
  inputBuffer in;
  struct stat st;
  // The big file holds 100003 bytes, and its distinct last three would be missing from a read that
  // stopped short.
  const std::string big = std::string(100000, 'x') + "end", small = "small";
  writeFile(t.path() / "big", big);
  writeFile(t.path() / "small", small);
  EXPECT_EQ(in.read((t.path() / "big").string(), st), "");
  EXPECT_EQ(in.bytes(), big);
  EXPECT_EQ(st.st_size, static_cast<off_t>(big.size()));
  // Reused for a smaller file: exactly its bytes, nothing of the earlier one.
  EXPECT_EQ(in.read((t.path() / "small").string(), st), "");
  EXPECT_EQ(in.bytes(), small);

  // A pipe reports size 0 and is read to its end all the same, past the
  // capacity the larger file left.
  const std::string fifo = (t.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string piped(300000, 'p');
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread of its
  // own. The lambda captures by reference, so the join has to come before fifo and piped are
  // destroyed.
  std::thread writer([&] { writeFile(fifo, piped); });
  EXPECT_EQ(in.read(fifo, st), "");
  writer.join();
  EXPECT_EQ(in.bytes(), piped);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A directory can be opened for reading and fails only at the read, while a missing file already
  // fails at the open. The prefix of the message tells the two steps apart.
  EXPECT_EQ(in.read(t.path().string(), st), "read: Is a directory");
  EXPECT_EQ(in.read((t.path() / "none").string(), st), "open: No such file or directory");
  // A failed read leaves the buffer empty, not holding the 300000 bytes of the last successful
  // one.
  EXPECT_EQ(in.bytes(), "");
}

TEST(DirTable, CreatesParentsOnceAndNamesWhatIsInTheWay) {
  tempDir t;
  dirTable dirs;
  std::string err;
  // Each call hands out a descriptor of the directory's own.
  const auto find = [&](const fs::path& p, bool create) {
    // The descriptor lives only inside this lambda; callers get the entry pointer, which is enough
    // to check for null and for identity.
    uniqueFd fd;
    openDir* d = dirs.find(p.string(), create, fd, err);
    // Pointer and descriptor must agree: both are set on success, and neither on failure.
    EXPECT_EQ(d != nullptr, fd.valid()) << p;
    if (fd) {
      struct stat st;
      EXPECT_TRUE(::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) << p;
    }
    return d;
  };
  const fs::path deep = t.path() / "a" / "b" / "c";
  // New directories ask for 0777, so a umask of 027 leaves 0750. The old mask is put back before
  // the ASSERT below, which may leave the test.
  const mode_t old = ::umask(027);
  openDir* d = find(deep, true);
  ::umask(old);
  ASSERT_NE(d, nullptr) << err;
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(modeOf(t.path() / "a"), 0750u);
  EXPECT_EQ(find(deep, true), d);  // one entry per directory
  // "a" was made only as a parent of the deep path, yet it can be found without create.
  EXPECT_NE(find(t.path() / "a", false), nullptr);

  writeFile(t.path() / "file", "x");
  // The error names the component that blocks the way, "file", and not the full path that was
  // asked for. The next lookup, of the file itself, gives the same text.
  EXPECT_EQ(find(t.path() / "file" / "sub" / "dir", true), nullptr);
  EXPECT_EQ(err, "mkdir " + (t.path() / "file").string() + ": Not a directory");
  EXPECT_EQ(find(t.path() / "file", true), nullptr);
  EXPECT_EQ(err, "mkdir " + (t.path() / "file").string() + ": Not a directory");
  // Without create nothing is made, and the error speaks of the temporary file that could not have
  // been placed there.
  EXPECT_EQ(find(t.path() / "missing", false), nullptr);
  EXPECT_EQ(err, "create temporary file in " + (t.path() / "missing").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(t.path() / "missing"));
}

TEST(TemporaryNames, StemsOfOnlyOurNames) {
  EXPECT_EQ(temporaryName("a.hl7", "Ab12Z9"), ".a.hl7.nimbrel-tmp-Ab12Z9");
  // A long name is cut to 200 bytes: one dot, 200 letters, the 13 bytes of ".nimbrel-tmp-" and 6
  // random characters make 220. Uncut, 250 letters would make 270, above the usual limit of 255
  // bytes for a file name.
  std::string cut = ".";
  cut.append(200, 'n').append(".nimbrel-tmp-aaaaaa");
  EXPECT_EQ(temporaryName(std::string(250, 'n'), "aaaaaa"), cut);
  // Pairs a directory entry with the name it was made for; an empty stem means the entry is not
  // ours and must not be removed. In the second row the stem itself looks like a suffix, and only
  // the last suffix is taken off.
  const std::pair<const char*, const char*> cases[] = {
      {".a.hl7.nimbrel-tmp-Ab12Z9", "a.hl7"},
      {"..nimbrel-tmp-Ab12Z9.nimbrel-tmp-000000", ".nimbrel-tmp-Ab12Z9"},
      {".a.hl7.nimbrel-tmp-Ab12Z", ""},   // five
      {".a.hl7.nimbrel-tmp-Ab1-Z9", ""},  // not a letter or digit
      {"a.hl7.nimbrel-tmp-Ab12Z9", ""},   // not hidden
      {"..nimbrel-tmp-Ab12Z9", ""},       // no name
      {"a.hl7", ""},
  };
  for (const auto& [entry, stem] : cases) EXPECT_EQ(temporaryStem(entry), stem) << entry;
}

// The writer with unnamed files, with named temporary files only, and with
// unnamed files linked the way an unprivileged process links them.
class ResultWriter : public ::testing::TestWithParam<writeOptions> {
 protected:
  // The suite's parameter decides how the file is made; keepOwner is laid over it, so ownership
  // can be tested in all three ways.
  writeOptions options(bool keepOwner = false) const {
    writeOptions o = GetParam();
    o.keepOwner = keepOwner;
    return o;
  }
  std::string write(const fs::path& p, std::string_view bytes) { return writer_.writeAt(p.string(), bytes); }

  // The order matters: members are built from top to bottom and destroyed in reverse, so dirs_
  // exists before writer_ is built on it, and the directory outlives both.
  tempDir t_;
  dirTable dirs_;
  resultWriter writer_{dirs_, options()};
};

INSTANTIATE_TEST_SUITE_P(Ways, ResultWriter,
                         ::testing::Values(writeOptions{}, writeOptions{.namedOnly = true},
                                           writeOptions{.linkThroughProc = true}),
                         [](const auto& info) {
                           return info.param.namedOnly ? "Named" : info.param.linkThroughProc ? "ProcLink" : "Unnamed";
                         });

TEST_P(ResultWriter, NewFilesGet0644UnderTheUmaskAndOldOnesKeepTheirBits) {
  const fs::path fresh = t_.path() / "fresh.hl7", old = t_.path() / "old.hl7", made = t_.path() / "sub" / "made.hl7";
  // With 027 a new file's 0644 becomes 0640 and a new directory's 0777 becomes 0750.
  const mode_t saved = ::umask(027);
  // The missing directory "sub" is created on the way. The number is the size to reserve, which
  // need not match what is written in the end.
  EXPECT_EQ(writer_.beginNew(made.string(), 3), "");
  EXPECT_EQ(writer_.commit("new"), "");
  EXPECT_EQ(write(fresh, "new"), "");
  writeFile(old, "old content");
  ::chmod(old.c_str(), 0666);  // more than the umask lets a new file have
  EXPECT_EQ(write(old, "rewritten"), "");
  ::umask(saved);
  EXPECT_EQ(readFile(made), "new");
  EXPECT_EQ(modeOf(made), 0640u);
  EXPECT_EQ(modeOf(t_.path() / "sub"), 0750u);
  EXPECT_EQ(readFile(fresh), "new");
  EXPECT_EQ(modeOf(fresh), 0640u);
  EXPECT_EQ(readFile(old), "rewritten");
  // The umask would have cut 0666 to 0640, so the old bits must be set explicitly on the
  // replacement.
  EXPECT_EQ(modeOf(old), 0666u);
  EXPECT_EQ(namesIn(t_.path()), (names{"fresh.hl7", "old.hl7", "sub"}));
}

TEST_P(ResultWriter, PiecesMakeTheWholeAndNothingShowsBeforeTheCommit) {
  const fs::path dest = t_.path() / "a.hl7";
  std::string want;
  ASSERT_EQ(writer_.beginNew(dest.string(), 0), "");
  for (int k = 0; k < 300; ++k) {
    // Lengths jump between 0 and 999: k = 0 gives a lone carriage return, k = 27 gives 999
    // letters, k = 28 only 36. The changing letter makes a lost or swapped piece visible.
    const std::string piece = std::string(static_cast<std::size_t>(k * 37 % 1000), static_cast<char>('a' + k % 26)) + "\r";
    want += piece;
    ASSERT_EQ(writer_.append(piece), "");
  }
  // Handed straight to commit, so it has to land after whatever the appends left pending.
  const std::string tail(200000, 't');
  // An unnamed file has no name at all until it is complete; a named one is hidden.
  const names during = namesIn(t_.path());
  if (GetParam().namedOnly) {
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(temporaryStem(*during.begin()), "a.hl7");
  } else {
    EXPECT_TRUE(during.empty());
  }
  EXPECT_EQ(writer_.commit(tail), "");
  EXPECT_EQ(readFile(dest), want + tail);

  // Replacing: the old content stays until the commit; an abort leaves it.
  ASSERT_EQ(writer_.beginAt(dest.string(), 10), "");
  EXPECT_EQ(writer_.append("partial"), "");
  EXPECT_EQ(readFile(dest), want + tail);
  writer_.abort();
  EXPECT_EQ(readFile(dest), want + tail);
  EXPECT_EQ(namesIn(t_.path()), names{"a.hl7"});
  // A larger reservation than the result leaves no trailing bytes.
  ASSERT_EQ(writer_.beginAt(dest.string(), 1 << 20), "");
  EXPECT_EQ(writer_.commit("short"), "");
  EXPECT_EQ(readFile(dest), "short");
  struct stat st;
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes, so 64 allows 32 KiB, while the reserved 1 MiB would show
  // as 2048.
  EXPECT_LE(st.st_blocks, 64) << "reserved blocks stayed allocated";
}

TEST_P(ResultWriter, ANameTakenWhileWritingIsReplaced) {
  const fs::path dest = t_.path() / "a.hl7";
  ASSERT_EQ(writer_.beginNew(dest.string(), 6), "");
  // The name was free at beginNew and is taken by the time of the commit, which therefore cannot
  // rely on the destination still being absent.
  writeFile(dest, "appeared meanwhile");
  EXPECT_EQ(writer_.commit("result"), "");
  EXPECT_EQ(readFile(dest), "result");
  EXPECT_EQ(namesIn(t_.path()), names{"a.hl7"});
}

TEST_P(ResultWriter, LeftoversOfTheSameNameAreRemoved) {
  const fs::path dir = t_.path() / "d";
  fs::create_directory(dir);
  // The first two have the stem "a.hl7" and go when that file is written. The third belongs to
  // b.hl7, and the last has only five characters after the marker, so both stay.
  const names planted = {".a.hl7.nimbrel-tmp-Ab12Z9", ".a.hl7.nimbrel-tmp-000000", ".b.hl7.nimbrel-tmp-Ab12Z9",
                         ".a.hl7.nimbrel-tmp-short"};
  for (const std::string& n : planted) writeFile(dir / n, "left by a killed run");
  writeFile(dir / "a.hl7", "old");
  EXPECT_EQ(write(dir / "a.hl7", "new"), "");
  EXPECT_EQ(readFile(dir / "a.hl7"), "new");
  EXPECT_EQ(namesIn(dir), (names{"a.hl7", ".b.hl7.nimbrel-tmp-Ab12Z9", ".a.hl7.nimbrel-tmp-short"}));
  // A new file cleans up after itself the same way.
  writeFile(dir / ".c.hl7.nimbrel-tmp-zzzzzz", "left");
  dirTable fresh;  // a later run, which lists the directory anew
  resultWriter later(fresh, options());
  EXPECT_EQ(later.writeAt((dir / "c.hl7").string(), "c"), "");
  EXPECT_EQ(namesIn(dir), (names{"a.hl7", "c.hl7", ".b.hl7.nimbrel-tmp-Ab12Z9", ".a.hl7.nimbrel-tmp-short"}));
}

TEST_P(ResultWriter, ALinkStaysAndItsTargetIsReplaced) {
  const fs::path target = t_.path() / "target.hl7", link = t_.path() / "link.hl7", chain = t_.path() / "chain.hl7";
  writeFile(target, "old");
  fs::create_symlink("target.hl7", link);
  // The first link holds a bare name, resolved against the link's own directory, and the second
  // holds the path of the first, so the write has to follow two hops.
  fs::create_symlink(link, chain);
  EXPECT_EQ(write(chain, "new"), "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(chain));
  EXPECT_EQ(readFile(target), "new");

  // A dangling link gets its target created.
  const fs::path dangling = t_.path() / "dangling.hl7";
  fs::create_symlink("made.hl7", dangling);
  EXPECT_EQ(write(dangling, "made"), "");
  EXPECT_EQ(readFile(t_.path() / "made.hl7"), "made");

  // A special file is written through, not replaced.
  const fs::path devnull = t_.path() / "null.hl7";
  fs::create_symlink("/dev/null", devnull);
  EXPECT_EQ(write(devnull, "gone"), "");
  // A rename onto the device, possible when running as root, would have left a regular file here.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_P(ResultWriter, AFailedWriteLeavesTheDestinationAsItWas) {
  const fs::path dest = t_.path() / "big.hl7", fresh = t_.path() / "fresh.hl7";
  const std::string original(10000, 'o');
  writeFile(dest, original);
  std::string err, freshErr;
  {
    // The limit covers only these two writes. The 10000 bytes of the original exceed it and so are
    // written before, and the messages are kept for checking afterwards.
    fileSizeLimit limit(4096);
    err = write(dest, std::string(20000, 'n'));
    freshErr = write(fresh, std::string(20000, 'n'));
  }
  EXPECT_EQ(err, "write " + dest.string() + ": File too large");
  EXPECT_EQ(freshErr, "write " + fresh.string() + ": File too large");
  EXPECT_EQ(readFile(dest), original);
  // Neither the new file nor a temporary one of either attempt may remain.
  EXPECT_EQ(namesIn(t_.path()), names{"big.hl7"});

  fs::create_directory(t_.path() / "dir.hl7");
  EXPECT_EQ(write(t_.path() / "dir.hl7", "x"), "write " + (t_.path() / "dir.hl7").string() + ": Is a directory");
  EXPECT_TRUE(fs::is_empty(t_.path() / "dir.hl7"));

  writeFile(t_.path() / "plain", "p");
  EXPECT_EQ(write(t_.path() / "plain" / "x.hl7", "x"),
            "write " + (t_.path() / "plain" / "x.hl7").string() + ": Not a directory");

  // The directory goes while the result is written.
  const fs::path gone = t_.path() / "gone";
  // beginNew creates "gone", which is then removed under the open write. The commit has to report
  // some error, whose text is left open, and must not bring the directory back.
  ASSERT_EQ(writer_.beginNew((gone / "x.hl7").string(), 1), "");
  fs::remove_all(gone);
  EXPECT_NE(writer_.commit("x"), "");
  EXPECT_FALSE(fs::exists(gone));
}

TEST_P(ResultWriter, LongNamesStillGetATemporaryFile) {
  // The name has 254 bytes, which fits, but the dot and the suffix would add 20. The second write
  // takes the path that replaces an existing file.
  const fs::path dest = t_.path() / (std::string(250, 'n') + ".hl7");
  EXPECT_EQ(write(dest, "ok"), "");
  EXPECT_EQ(write(dest, "again"), "");
  EXPECT_EQ(readFile(dest), "again");
  EXPECT_EQ(namesIn(t_.path()).size(), 1u);
}

TEST_P(ResultWriter, KeepsOwnerAndGroupWhenAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  const fs::path kept = t_.path() / "kept.hl7", mine = t_.path() / "mine.hl7";
  for (const fs::path& p : {kept, mine}) {
    writeFile(p, "old");
    ASSERT_EQ(::chown(p.c_str(), 4321, 4322), 0);
  }
  // Shares the directory table with the fixture's writer and differs from it only in keepOwner, so
  // the owners below differ for that reason alone.
  resultWriter keeping(dirs_, options(true));
  EXPECT_EQ(keeping.writeAt(kept.string(), "new"), "");
  EXPECT_EQ(write(mine, "new"), "");
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  // Without keepOwner the replacement belongs to the process that wrote it, here root.
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
}  // namespace nimbrel::cli
