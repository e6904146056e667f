// Batch runs of the real binary over trees that someone with write access to
// the input or output directory has laid traps in: links planted in the output
// tree, special files, endless inputs, names that hold line feeds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/io.h"
#include "cli/collect.h"
#include "cli/files.h"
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
using nimbrel::uniqueFd;
using nimbrel::writeAll;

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

// A socket bound at `path`, as a server would leave one in a shared directory.
uniqueFd bindSocket(const fs::path& path) {
  uniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  EXPECT_EQ(::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << path;
  return s;
}

// Under a sanitizer, shadow memory and quarantine rather than the program set
// the peak: there is nothing of the program's own to measure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

// That no child process waited for so far held 100 MB or more at once.
void expectSmallPeak() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  if (kMeasuresMemory) {
    EXPECT_LT(u.ru_maxrss * 1024L, 100L << 20);
  }
}

TEST(SpecialFiles, AWalkReadsOnlyRegularFiles) {
  tempDir t;
  const fs::path& p = t.path();
  makeFiles(p / "in", {"a.hl7"});
  ASSERT_EQ(::mkfifo((p / "in" / "pipe.hl7").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", p / "in" / "zero.hl7");
  fs::create_symlink("nowhere", p / "in" / "dangling.hl7");
  const uniqueFd sock = bindSocket(p / "in" / "sock.hl7");
  const runResult r = run(p, {"-j", "1", "-o", "out", "in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERR in/dangling.hl7: not a regular file\n"
            "ERR in/pipe.hl7: not a regular file\n"
            "ERR in/sock.hl7: not a regular file\n"
            "ERR in/zero.hl7: not a regular file\n"
            "nimbrel: 1 files ok, 4 errors\n");
  EXPECT_EQ(readFile(p / "out" / "a.hl7"), scrubbed());
}

TEST(SpecialFiles, AFileSwappedForAPipeAfterTheWalkIsNotWaitedOn) {
  tempDir t;
  makeFiles(t.path() / "in", {"a.hl7"});
  const nimbrel::cli::collection c = nimbrel::cli::collectJobs({(t.path() / "in").string()}, (t.path() / "out").string(),
                                                               nimbrel::cli::extSet::parse(".hl7"),
                                                               nimbrel::cli::writeMode::outTree);
  ASSERT_EQ(c.jobs.size(), 1u) << c.err;
  fs::remove(t.path() / "in" / "a.hl7");
  ASSERT_EQ(::mkfifo((t.path() / "in" / "a.hl7").c_str(), 0600), 0);
  uniqueFd fd;
  struct stat st;
  EXPECT_EQ(nimbrel::cli::openInput(c.jobs[0].in, c.jobs[0].walked, fd, st), "not a regular file");
}

TEST(SpecialFiles, APipeNamedOnTheCommandLineIsReadAsAStream) {
  tempDir t;
  const fs::path& p = t.path();
  const fs::path pipe = p / "feed";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Far more than the limit of what is read whole, in pieces as zcat gives them.
  constexpr int kCopies = 1'000'000;
  std::thread writer([&] {
    const uniqueFd w(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
    std::string block;
    for (int k = 0; k < 1000; ++k) block.append(kMessage);
    for (int k = 0; k < kCopies / 1000; ++k) ASSERT_TRUE(writeAll(w.get(), block));
  });
  const runResult r = run(p, {"-o", "out", "feed"});
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = readFile(p / "out" / "feed");
  const std::string one = scrubbed();
  ASSERT_EQ(out.size(), one.size() * kCopies);
  EXPECT_EQ(out.substr(0, one.size()), one);
  EXPECT_EQ(out.substr(out.size() - one.size()), one);
  expectSmallPeak();
}

TEST(HugeFiles, AFileAboveTheWholeReadLimitIsStreamedInPlaceAndToATree) {
  tempDir t;
  const fs::path& p = t.path();
  const std::size_t copies = nimbrel::cli::kWholeFileLimit / kMessage.size() + 1000;
  {
    std::string all;
    all.reserve(copies * kMessage.size());
    for (std::size_t k = 0; k < copies; ++k) all.append(kMessage);
    fs::create_directories(p / "in");
    writeFile(p / "in" / "big.hl7", all);
  }
  const std::string one = scrubbed();
  runResult r = run(p, {"-o", "out", "in"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(p / "out" / "big.hl7"), one.size() * copies);
  r = run(p, {"-i", "in"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(p / "in" / "big.hl7"), one.size() * copies);
  EXPECT_EQ(readFile(p / "in" / "big.hl7"), readFile(p / "out" / "big.hl7"));
  // Read whole, the input and its result alone would take twice the limit.
  expectSmallPeak();
}

TEST(ForgedLines, NamesWithControlCharactersPrintEscapedInErrAndVerboseLines) {
  tempDir t;
  const fs::path& p = t.path();
  makeFiles(p / "in", {"evil\nnimbrel: 99 files ok, 0 errors\n.hl7", "tab\there.hl7", "caf\xc3\xa9.hl7"});
  writeFile(p / "in" / "bad\x7f.hl7", "no message\r");
  const runResult r = run(p, {"-j", "1", "-v", "-o", "out", "in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERR in/bad\\x7f.hl7: no HL7 message found, nothing written\n"
            "in/caf\xc3\xa9.hl7\n"
            "in/evil\\nnimbrel: 99 files ok, 0 errors\\n.hl7\n"
            "in/tab\\there.hl7\n"
            "nimbrel: 3 files ok, 1 errors\n");
  // The output keeps the name as it is.
  EXPECT_EQ(readFile(p / "out" / "evil\nnimbrel: 99 files ok, 0 errors\n.hl7"), scrubbed());
}

TEST(SettingsFiles, AreReadUpToALimitAndRefusedBeyond) {
  tempDir t;
  const fs::path& p = t.path();
  writeFile(p / "in.hl7", kMessage);
  writeFile(p / "salt-at-limit", std::string(64 << 10, 'a'));
  writeFile(p / "salt-over", std::string((64 << 10) + 1, 'a'));
  fs::permissions(p / "salt-at-limit", fs::perms::owner_read);
  fs::permissions(p / "salt-over", fs::perms::owner_read);
  struct row {
    strings args;
    int status;
    std::string err;
  };
  const row rows[] = {
      {{"-salt-file", "/dev/zero"}, 2, "nimbrel: the salt file /dev/zero is larger than the limit of 64 KiB\n"},
      {{"-salt-file", "salt-over"}, 2, "nimbrel: the salt file salt-over is larger than the limit of 64 KiB\n"},
      {{"-salt-file", "salt-at-limit"}, 0, "nimbrel: 1 files ok, 0 errors\n"},
      {{"-salt", "s", "-rules", "/dev/zero"}, 2, "nimbrel: the rules file /dev/zero is larger than the limit of 16 MiB\n"},
  };
  for (const row& r : rows) {
    strings args = {"timeout", "-s", "KILL", "60", NIMBREL_BINARY};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("in.hl7");
    const runResult got = runProgram(args, {}, p);
    EXPECT_EQ(got.status, r.status) << r.args[1];
    EXPECT_EQ(got.err, r.err) << r.args[1];
  }
  expectSmallPeak();
}

// A chain of `depth` directories of 250-byte names below `root`, made one
// relative to the next as a path longer than the platform allows must be, with
// a message file at its end; removed again (by rm, which takes any depth) when
// the scope ends.
class deepChain {
 public:
  deepChain(const fs::path& root, int depth) : root_(root) {
    uniqueFd at(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string name(250, 'd');
    for (int k = 0; k < depth; ++k) {
      EXPECT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0);
      at.reset(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    const uniqueFd f(::openat(at.get(), "deep.hl7", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    EXPECT_TRUE(writeAll(f.get(), kMessage));
  }
  ~deepChain() { runProgram({"rm", "-rf", (root_ / std::string(250, 'd')).string()}); }
  deepChain(const deepChain&) = delete;
  deepChain& operator=(const deepChain&) = delete;

 private:
  fs::path root_;
};

TEST(SilentDrops, ADirectoryThatCannotBeOpenedIsToldBeforeTheSummary) {
  tempDir t;
  const fs::path& p = t.path();
  makeFiles(p / "in", {"a.hl7"});
  fs::create_directories(p / "only");
  const deepChain deep(p / "in", 18), alone(p / "only", 18);  // 4,500 bytes and more
  const std::string warning = "nimbrel: warning: 1 directory could not be read and was skipped: in/ddd";
  runResult r = run(p, {"-o", "out", "-report", "report.json", "in"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with(warning)) << r.err;
  EXPECT_TRUE(r.err.ends_with("ddd: File name too long\nnimbrel: 1 files ok, 0 errors\n")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
  const nlohmann::json report = nlohmann::json::parse(readFile(p / "report.json"));
  EXPECT_EQ(report["files"]["unreadable_directories"].size(), 1u) << report.dump();
  // With nothing else to take, the warning still comes first.
  r = run(p, {"-o", "out2", "only"});
  EXPECT_TRUE(r.err.starts_with("nimbrel: warning: 1 directory could not be read and was skipped: only/ddd")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nnimbrel: no files to process (see -ext)\n")) << r.err;
}

// Every trap at once, as one attacker with write access to both trees would
// lay them: the run ends, writes nothing outside the output tree, stays small
// and tells of each trap exactly once.
TEST(HostileTree, EveryTrapAtOnce) {
  tempDir t;
  const fs::path& p = t.path();
  makeFiles(p / "in", {"a.hl7", "sub/b.hl7", "linked/c.hl7", "evil\nnimbrel: 99 files ok, 0 errors\n.hl7"});
  ASSERT_EQ(::mkfifo((p / "in" / "pipe.hl7").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", p / "in" / "zero.hl7");
  const deepChain deep(p / "in", 18);
  writeFile(p / "victim.txt", "victim");
  fs::create_directories(p / "out" / "sub");
  fs::create_directories(p / "elsewhere");
  fs::create_symlink("../../victim.txt", p / "out" / "sub" / "b.hl7");
  fs::create_directory_symlink("../elsewhere", p / "out" / "linked");
  const runResult r = run(p, {"-j", "2", "-o", "out", "in"});
  EXPECT_EQ(r.status, 1);
  for (const std::string& line : {std::string("ERR in/linked/c.hl7: mkdir out/linked: a symbolic link stands where a "
                                              "directory should be\n"),
                                  std::string("ERR in/pipe.hl7: not a regular file\n"),
                                  std::string("ERR in/zero.hl7: not a regular file\n"),
                                  std::string(": File name too long\n"),
                                  std::string("nimbrel: 3 files ok, 3 errors\n")}) {
    const std::size_t at = r.err.find(line);
    EXPECT_NE(at, std::string::npos) << line << r.err;
    EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << line << r.err;
  }
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;  // three ERR, the warning, the summary
  EXPECT_TRUE(r.err.ends_with("nimbrel: 3 files ok, 3 errors\n")) << r.err;
  EXPECT_EQ(readFile(p / "victim.txt"), "victim");
  EXPECT_TRUE(fs::is_empty(p / "elsewhere"));
  EXPECT_EQ(readFile(p / "out" / "evil\nnimbrel: 99 files ok, 0 errors\n.hl7"), scrubbed());
  EXPECT_EQ(readFile(p / "out" / "sub" / "b.hl7"), scrubbed());
  expectSmallPeak();
}

}  // namespace
}  // namespace nimbrel::hostile
