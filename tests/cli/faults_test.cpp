// The real binary when the world fails around it: full and closed outputs,
// outputs that cannot be created, inputs that cannot be read, a batch killed
// half-way, a huge line, and symbolic links that loop.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/run.h"
#include "support/spawn.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using testing::kDevNull;
using testing::readFile;
using testing::runNimbrel;
using testing::runResult;
using testing::spawn;
using testing::spawnSpec;
using testing::tempDir;
using testing::waitExit;
using testing::writeFile;
using strings = std::vector<std::string>;

std::string message(int n) {
  const std::string id = std::to_string(4471203 + n);
  std::string m = "MSH|^~\\&|ADMIT|GH|LAB|GH|20240312083000||ADT^A01|MSG";
  m.append(id).append("|P|2.5.1\rPID|1||").append(id).append("^^^GH^MR||OKAFOR^AMARA^N||19870614|F|||");
  m.append("1418 Linden Rd^^Dayton^OH^45419\rNTE|1||Seen: OKAFOR, MRN ").append(id).append("\r");
  return m;
}

struct child {
  pid_t pid = -1;
  int err = -1;  // read end of its standard error
};

// Starts the binary with `input` on standard input and `out` as standard output.
// SIGPIPE goes back to its default first: the binary must guard itself against it.
child start(const strings& args, const fs::path& input, int out, const fs::path& cwd = {}) {
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // A small pipe keeps a -v run from getting far ahead of its reader.
  ::fcntl(errPipe[0], F_SETPIPE_SZ, 4096);
  const int in = input.empty() ? kDevNull : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in == -1 && !input.empty()) throw std::runtime_error("cannot open " + input.string());
  spawnSpec s{.argv = {NIMBREL_BINARY}, .in = in, .out = out, .err = errPipe[1], .cwd = cwd, .defaultSigpipe = true};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  const pid_t pid = spawn(s);
  if (in >= 0) ::close(in);
  ::close(errPipe[1]);
  return {pid, errPipe[0]};
}

// Exit status, or 128 plus the signal that ended it.
int finish(child c, std::string* err = nullptr) {
  char buf[4096];
  for (ssize_t n; (n = ::read(c.err, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (err != nullptr) err->append(buf, static_cast<std::size_t>(n));
  }
  ::close(c.err);
  return waitExit(c.pid);
}

std::string summary(int ok, int errors) {
  std::string s = "nimbrel: ";
  s.append(std::to_string(ok)).append(" files ok, ").append(std::to_string(errors)).append(" errors\n");
  return s;
}

// Regular files below `root`, by path relative to it.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) files[e.path().lexically_relative(root).string()] = readFile(e.path());
  return files;
}

TEST(Faults, StandardOutputThatCannotBeWritten) {
  tempDir t;
  // More than a pipe buffer holds, so the write really reaches the closed pipe.
  std::string input;
  for (int k = 0; k < 500; ++k) input += message(k);
  writeFile(t.path() / "in.hl7", input);

  struct sink {
    const char* name;
    const char* errorText;
  };
  const sink sinks[] = {{"/dev/full", "No space left on device"}, {"a pipe closed by its reader", "Broken pipe"}};
  struct mode {
    strings args;
    std::string want;  // the lines on standard error
  };
  for (const sink& s : sinks) {
    const std::string why = std::string(": ") + s.errorText + "\n";
    const mode modes[] = {
        {{"-salt", "s", "-"}, "nimbrel: write standard output" + why},
        {{"-salt", "s", "in.hl7"}, "ERR in.hl7: write standard output" + why + summary(0, 1)},
    };
    for (const mode& m : modes) {
      int out = -1, reader = -1;
      if (std::string_view(s.name) == "/dev/full") {
        out = ::open("/dev/full", O_WRONLY);
      } else {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        reader = p[0];
        out = p[1];
        ::close(reader);
      }
      ASSERT_GE(out, 0);
      const child c = start(m.args, m.args.back() == "-" ? t.path() / "in.hl7" : fs::path(), out, t.path());
      ::close(out);
      std::string err;
      EXPECT_EQ(finish(c, &err), 1) << s.name << ", " << m.args.back() << " (128 + n: killed by signal n)";
      EXPECT_EQ(err, m.want) << s.name;
    }
  }
}

TEST(Faults, OutputThatCannotBeCreated) {
  tempDir t;
  writeFile(t.path() / "a.hl7", message(1));
  fs::create_directories(t.path() / "in" / "sub");
  writeFile(t.path() / "in" / "sub" / "b.hl7", message(2));
  writeFile(t.path() / "in" / "c.hl7", message(3));
  // A plain file where the output directory should be: even root gets ENOTDIR.
  writeFile(t.path() / "file", "in the way");
  const runResult r = runNimbrel({"-salt", "s", "-j", "1", "-o", "file", "a.hl7", "in"}, {}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERR a.hl7: mkdir file: Not a directory\n"
            "ERR in/c.hl7: mkdir file: Not a directory\n"
            "ERR in/sub/b.hl7: mkdir file: Not a directory\n" +
                summary(0, 3));
  EXPECT_EQ(readFile(t.path() / "file"), "in the way");
}

TEST(Faults, ReadOnlyOutputDirectory) {
  // Permission bits do not stop root's writes: as root the run drops to nobody.
  if (!nimbrel::testing::canRunUnprivileged()) GTEST_SKIP() << "running as root without setpriv (util-linux)";
  tempDir t;
  writeFile(t.path() / "a.hl7", message(1));
  fs::create_directories(t.path() / "out");
  writeFile(t.path() / "out" / "a.hl7", "earlier result");
  const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms enterable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(t.path(), readable | enterable | fs::perms::owner_write);
  fs::permissions(t.path() / "a.hl7", readable);
  fs::permissions(t.path() / "out", readable | enterable);
  const runResult r = nimbrel::testing::runNimbrelUnprivileged({"-salt", "s", "-o", "out", "a.hl7"}, {}, t.path());
  fs::permissions(t.path() / "out", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERR a.hl7: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(t.path() / "out" / "a.hl7"), "earlier result");
  EXPECT_EQ(filesBelow(t.path() / "out").size(), 1u) << "a temporary file was left behind";
}

TEST(Faults, InputsThatCannotBeRead) {
  tempDir t;
  const fs::path in = t.path() / "in";
  fs::create_directories(in / "dir");
  writeFile(in / "good.hl7", message(1));
  fs::create_directory_symlink(in / "dir", in / "dir.hl7");  // a link to a directory is no regular file
  fs::create_symlink(in / "missing", in / "gone.hl7");
  fs::create_symlink(in / "loop2.hl7", in / "loop1.hl7");
  fs::create_symlink(in / "loop1.hl7", in / "loop2.hl7");
  const bool root = ::geteuid() == 0;
  if (!root) {
    writeFile(in / "secret.hl7", message(2));
    fs::permissions(in / "secret.hl7", fs::perms::none);
  }
  const runResult r = runNimbrel({"-salt", "s", "-j", "1", "-o", "out", "in"}, {}, t.path());
  EXPECT_EQ(r.status, 1);
  std::string want =
      "ERR in/dir.hl7: not a regular file\n"
      "ERR in/gone.hl7: not a regular file\n"
      "ERR in/loop1.hl7: open: Too many levels of symbolic links\n"
      "ERR in/loop2.hl7: open: Too many levels of symbolic links\n";
  if (!root) want += "ERR in/secret.hl7: open: Permission denied\n";
  want += summary(1, root ? 4 : 5);
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(filesBelow(t.path() / "out").size(), 1u);
}

// A tree of a few thousand files, each one message.
std::map<std::string, std::string> makeTree(const fs::path& root, int files) {
  std::map<std::string, std::string> tree;
  for (int k = 0; k < files; ++k) {
    std::string rel = "d";
    rel.append(std::to_string(k % 40)).append("/m").append(std::to_string(k)).append(".hl7");
    fs::create_directories((root / rel).parent_path());
    tree[rel] = message(k);
    writeFile(root / rel, tree[rel]);
  }
  return tree;
}

// Starts a -v batch run and kills it with SIGKILL once `after` files are done.
void killAfter(const strings& args, int after, const fs::path& cwd) {
  const int null = ::open("/dev/null", O_WRONLY);
  const child c = start(args, {}, null, cwd);
  ::close(null);
  int lines = 0;
  char ch;
  while (lines < after && ::read(c.err, &ch, 1) == 1) lines += ch == '\n';
  ::kill(c.pid, SIGKILL);
  EXPECT_EQ(finish(c), 128 + SIGKILL) << "the run ended before it was killed";
}

// A leftover of an interrupted write: hidden, named after its file, and with an
// extension that the default set never takes, so no later run collects it.
// Returns the file it was for, or "" when `rel` is no such name.
std::string temporaryFor(const std::string& rel) {
  static const std::regex kTemp(R"((.*/)?\.(.+)\.nimbrel-tmp-[A-Za-z0-9]{6})");
  std::smatch m;
  return std::regex_match(rel, m, kTemp) ? m[1].str() + m[2].str() : std::string();
}

TEST(Faults, KilledBatchLeavesWholeFilesOrNone) {
  tempDir t;
  constexpr int kFiles = 3000;
  const std::map<std::string, std::string> inputs = makeTree(t.path() / "in", kFiles);

  const runResult clean = runNimbrel({"-salt", "k", "-j", "2", "-o", "clean", "in"}, {}, t.path());
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::map<std::string, std::string> want = filesBelow(t.path() / "clean");
  ASSERT_EQ(want.size(), inputs.size());

  // Output tree: every file is absent, or complete and exactly the clean
  // result; new files are never visible before they are whole, so nothing else.
  killAfter({"-salt", "k", "-j", "2", "-v", "-o", "out", "in"}, kFiles / 10, t.path());
  std::size_t whole = 0;
  for (const auto& [rel, bytes] : filesBelow(t.path() / "out")) {
    ASSERT_EQ(want.count(rel), 1u) << "unexpected file " << rel;
    EXPECT_EQ(bytes, want.at(rel)) << rel << " is damaged";
    ++whole;
  }
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, want.size()) << "the run was not cut short";
  EXPECT_EQ(filesBelow(t.path() / "in"), inputs) << "an input changed";

  // In place: every file holds either its original or its complete result. A
  // leftover temporary file holds result bytes only, never an original.
  fs::copy(t.path() / "in", t.path() / "inplace", fs::copy_options::recursive);
  killAfter({"-salt", "k", "-j", "2", "-v", "-i", "inplace"}, kFiles / 10, t.path());
  std::size_t rewritten = 0, temporary = 0;
  for (const auto& [rel, bytes] : filesBelow(t.path() / "inplace")) {
    if (inputs.count(rel) == 1) {
      EXPECT_TRUE(bytes == inputs.at(rel) || bytes == want.at(rel)) << rel << " is damaged";
      rewritten += bytes == want.at(rel);
      continue;
    }
    const std::string of = temporaryFor(rel);
    ASSERT_EQ(want.count(of), 1u) << "unexpected file " << rel;
    EXPECT_TRUE(want.at(of).starts_with(bytes)) << rel << " holds more than a part of its result";
    ++temporary;
  }
  EXPECT_GT(rewritten, 0u);
  EXPECT_LT(rewritten, inputs.size());

  // A second run over the same tree takes only the real files and removes the leftovers.
  const runResult again = runNimbrel({"-salt", "k", "-j", "2", "-i", "inplace"}, {}, t.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, summary(kFiles, 0));
  EXPECT_EQ(filesBelow(t.path() / "inplace").size(), inputs.size()) << "leftovers stayed";
  RecordProperty("temporaryFilesLeft", static_cast<int>(temporary));
}

TEST(Faults, FiftyMegabyteLine) {
  // One free-text field of 50 MB without a line break, naming the patient now and
  // then: it is scanned whole and every mention is replaced.
  const std::string head = "MSH|^~\\&|A|B|C|D|20240312||ORU^R01|1|P|2.5.1\rPID|1||4471203||OKAFOR^AMARA\rOBX|1|TX|||";
  std::string text;
  const std::string chunk(1 << 20, 'x');
  while (text.size() < (50u << 20)) text.append(chunk).append(" OKAFOR ");
  const runResult r = runNimbrel({"-salt", "s", "-"}, head + text + "\r");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t pid = r.out.find("\rPID|1||");
  ASSERT_NE(pid, std::string::npos);
  const std::size_t name = r.out.find("||", pid + 8) + 2;
  const std::string fake = r.out.substr(name, r.out.find('^', name) - name);
  ASSERT_NE(fake, "OKAFOR");
  std::string want = text;
  for (std::size_t at = 0; (at = want.find(" OKAFOR ", at)) != std::string::npos; at += fake.size() + 2)
    want.replace(at + 1, 6, fake);
  const std::size_t obx = r.out.find("\rOBX|1|TX|||");
  ASSERT_NE(obx, std::string::npos);
  EXPECT_TRUE(r.out.compare(obx + 12, std::string::npos, want + "\r") == 0);
  EXPECT_EQ(r.out.find("OKAFOR"), std::string::npos);
}

TEST(Faults, SymbolicLinkLoopsAreNotFollowed) {
  tempDir t;
  const fs::path in = t.path() / "in";
  fs::create_directories(in / "sub");
  writeFile(in / "a.hl7", message(1));
  writeFile(in / "sub" / "b.hl7", message(2));
  fs::create_directory_symlink("..", in / "sub" / "up");  // its own parent
  fs::create_directory_symlink(".", in / "self");
  fs::create_directory_symlink("..", in / "sub" / "up.hl7");

  // Default extensions: the links named without one are passed over; up.hl7 is
  // taken as a file and cannot be read as one.
  runResult r = runNimbrel({"-salt", "s", "-j", "1", "-o", "out", "in"}, {}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERR in/sub/up.hl7: not a regular file\n" + summary(2, 1));
  EXPECT_EQ(filesBelow(t.path() / "out").size(), 2u);

  // Every entry: each link once, as a file, never as a way back up.
  r = runNimbrel({"-salt", "s", "-j", "1", "-ext", "*", "-o", "all", "in"}, {}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERR in/self: not a regular file\n"
            "ERR in/sub/up: not a regular file\n"
            "ERR in/sub/up.hl7: not a regular file\n" +
                summary(2, 3));
  EXPECT_EQ(filesBelow(t.path() / "all").size(), 2u);
}

}  // namespace
}  // namespace nimbrel
