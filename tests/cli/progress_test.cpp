// The progress line of a batch run: drawn only when standard error is a
// terminal and there is more than one file, always erased before a report
// line and before the summary.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/spawn.h"

namespace nimbrel::cli {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::kDevNull;
using nimbrel::testing::readFile;
using nimbrel::testing::runNimbrel;
using nimbrel::testing::runResult;
using nimbrel::testing::sourceDir;
using nimbrel::testing::spawn;
using nimbrel::testing::spawnSpec;
using nimbrel::testing::tempDir;
using nimbrel::testing::waitExit;
using nimbrel::testing::writeFile;
using strings = std::vector<std::string>;

constexpr std::string_view kErase = "\r\033[K";
constexpr std::string_view kClearRow = "\033[K";

// Runs the binary with standard error on a fresh pseudo-terminal (output
// post-processing off, so the bytes read are the bytes written), standard
// input from `stdinFile` (or /dev/null) and standard output to /dev/null.
// Returns everything that reached the terminal.
runResult runOnTerminal(const strings& args, const fs::path& cwd, const fs::path& stdinFile = "/dev/null") {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  fcntl(master, F_SETFD, FD_CLOEXEC);
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
  // Opened here, before the child exists, so the terminal never looks hung up
  // to the reader while the child starts.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the terminal's slave side");
  termios t;
  tcgetattr(slave, &t);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &t);

  const int in = open(stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("cannot open " + stdinFile.string());
  spawnSpec s{.argv = {NIMBREL_BINARY}, .in = in, .out = kDevNull, .err = slave, .cwd = cwd};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  const pid_t pid = spawn(s);
  close(in);
  close(slave);

  runResult r;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      r.err.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the child's side of the terminal is closed
    }
  }
  close(master);
  r.status = waitExit(pid);
  return r;
}

// What a terminal receives, taken apart: the progress texts drawn, the lines
// written, and any fault in how the two meet.
struct screen {
  strings drawn;
  strings lines;  // each ending in a line feed
  std::string fault;
};

// The stream is a sequence of erasures "\r\033[K", progress texts
// "\r<text>\033[K" and whole lines; a line may only start on a clean row.
screen parse(std::string_view s) {
  screen out;
  bool dirty = false;
  while (!s.empty() && out.fault.empty()) {
    if (s.starts_with(kErase)) {
      s.remove_prefix(kErase.size());
      dirty = false;
    } else if (s.front() == '\r') {
      const std::size_t end = s.find(kClearRow);
      if (end == std::string_view::npos) {
        out.fault = "a progress text without its row clearing";
        break;
      }
      out.drawn.emplace_back(s.substr(1, end - 1));
      s.remove_prefix(end + kClearRow.size());
      dirty = true;
    } else {
      const std::size_t end = s.find('\n');
      const std::string_view line = s.substr(0, end == std::string_view::npos ? s.size() : end + 1);
      if (dirty) out.fault = "a line written over the progress text: " + std::string(line);
      if (end == std::string_view::npos) out.fault = "an unfinished line at the end: " + std::string(line);
      if (line.find_first_of("\r\033") != std::string_view::npos) out.fault = "a line mixed with control bytes";
      out.lines.emplace_back(line);
      s.remove_prefix(line.size());
    }
  }
  if (out.fault.empty() && dirty) out.fault = "the progress text is still shown at the end";
  return out;
}

strings sorted(strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

// `good` valid files spread over a few directories, and one file that fails.
struct tree {
  tempDir dir;
  strings inputs;  // in job order, relative to the tree's parent
};

void fill(tree& t, int good) {
  const std::string msg = readFile(sourceDir() / "examples" / "adt_a01.hl7");
  const fs::path root = t.dir.path() / "in";
  for (int k = 0; k < good; ++k) {
    const std::string sub = "d" + std::to_string(k % 3);
    fs::create_directories(root / sub);
    writeFile(root / sub / ("f" + std::to_string(1000 + k) + ".hl7"), msg);
  }
  fs::create_directories(root / "z");
  writeFile(root / "z" / "junk.hl7", "no message here\n");
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) t.inputs.push_back(fs::relative(e.path(), t.dir.path()).string());
  }
  std::sort(t.inputs.begin(), t.inputs.end());  // the walk's order: byte order of names
}

constexpr int kGood = 300;

TEST(Progress, OnATerminalItIsDrawnAndErasedBeforeEveryLineAndTheSummary) {
  tree t;
  fill(t, kGood);
  const strings args{"-salt", "s", "-j", "2", "-v", "-o", "out", "in"};
  const runResult tty = runOnTerminal(args, t.dir.path());
  EXPECT_EQ(tty.status, 1);

  const screen sc = parse(tty.err);
  ASSERT_EQ(sc.fault, "") << tty.err.substr(0, 1000);
  ASSERT_FALSE(sc.drawn.empty()) << tty.err.substr(0, 1000);
  const std::regex text(R"((\d+) of 301 files, \d+\.\d MB/s, \d+:\d\d)");
  long long before = 0;
  for (const std::string& d : sc.drawn) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(d, m, text)) << d;
    const long long done = std::stoll(m[1]);
    EXPECT_GE(done, before) << d;  // the count only grows
    EXPECT_LE(done, 301) << d;
    before = done;
  }
  // The progress line is gone before the summary, which ends the stream.
  const std::string summary = "nimbrel: 300 files ok, 1 errors\n";
  ASSERT_TRUE(tty.err.ends_with(summary));
  EXPECT_TRUE(tty.err.substr(0, tty.err.size() - summary.size()).ends_with(kErase));

  // Without the progress, the terminal saw exactly the lines of a run on a pipe.
  fs::remove_all(t.dir.path() / "out");
  const runResult pipe = runNimbrel(args, {}, t.dir.path());
  EXPECT_EQ(pipe.status, 1);
  EXPECT_EQ(sorted(sc.lines), sorted(parse(pipe.err).lines));
}

TEST(Progress, OnAPipeNothingOfItIsWritten) {
  tree t;
  fill(t, kGood);
  // One worker fixes the order of the lines: the walk's order.
  const runResult r = runNimbrel({"-salt", "s", "-j", "1", "-v", "-o", "out", "in"}, {}, t.dir.path());
  std::string want;
  for (const std::string& in : t.inputs) {
    if (in.ends_with("junk.hl7")) {
      want.append("ERR ").append(in).append(": no HL7 message found, nothing written\n");
    } else {
      want.append(in).push_back('\n');
    }
  }
  want.append("nimbrel: 300 files ok, 1 errors\n");
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(r.status, 1);
}

// A run of one file, or of standard input, has nothing to count.
TEST(Progress, NoneForASingleFileOrStandardInput) {
  tempDir d;
  const fs::path example = sourceDir() / "examples" / "adt_a01.hl7";
  fs::create_directories(d.path() / "one");
  fs::copy_file(example, d.path() / "one" / "a.hl7");
  struct testCase {
    strings args;
    std::string err;
  };
  const testCase cases[] = {
      {{"-salt", "s", "one/a.hl7"}, "nimbrel: 1 files ok, 0 errors\n"},
      {{"-salt", "s", "-o", "out", "one/a.hl7"}, "nimbrel: 1 files ok, 0 errors\n"},
      {{"-salt", "s", "-v", "-o", "out2", "one"}, "one/a.hl7\nnimbrel: 1 files ok, 0 errors\n"},
      {{"-salt", "s", "-"}, ""},
  };
  for (const testCase& c : cases) {
    const runResult r = runOnTerminal(c.args, d.path(), example);
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.status, 0) << c.args.back();
  }
}

}  // namespace
}  // namespace nimbrel::cli
