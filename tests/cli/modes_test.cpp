#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/system.h"
#include "cli/options.h"
#include "nimbrel/nimbrel.hpp"
#include "support/run.h"
#include "support/spawn.h"

namespace nimbrel::cli {
namespace {

using nimbrel::testing::readFile;
using nimbrel::testing::runNimbrel;
using nimbrel::testing::spawn;
using nimbrel::testing::tempDir;
using nimbrel::testing::waitExit;
using strings = std::vector<std::string>;

// PID-3 carries an identifier, so every run rewrites it.
constexpr std::string_view kMessage = "MSH|^~\\&|A\rPID|1||12345678^^^H\r";

TEST(Modes, NoArgumentsPrintsUsage) {
  const auto r = runNimbrel({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usageText(processorCount()));
}

TEST(Modes, VersionWinsOverEverythingElse) {
  const strings rows[] = {
      {"version"},
      {"-version", "a.hl7", "b"},
      {"-i", "--version=true", "-o", "out", "missing"},
      {"-version=false", "version"},
      {"-version", "-"},
  };
  tempDir dir;
  for (const strings& args : rows) {
    const auto r = runNimbrel(args, kMessage, dir.path());
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, versionText()) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Modes, VersionWordIsAPathOtherwise) {
  // None of these names exist, so each is a batch run that fails.
  const strings rows[] = {{"version", "x"}, {"VERSION"}, {"-", "-"}, {"-", "version"}};
  tempDir dir;
  for (const strings& args : rows) {
    const auto r = runNimbrel(args, kMessage, dir.path());
    EXPECT_NE(r.status, 0) << ::testing::PrintToString(args);
    EXPECT_NE(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
  }
}

TEST(Modes, StandardInputWithoutMessage) {
  for (std::string_view in : {std::string_view(), std::string_view("hello\nworld\n")}) {
    const auto r = runNimbrel({"-"}, in);
    EXPECT_EQ(r.status, 1) << in;
    EXPECT_EQ(r.out, "") << in;
    EXPECT_EQ(r.err, "nimbrel: no HL7 message found, nothing written\n") << in;
  }
}

// Standard input and a single file both stream; a message larger than the read
// buffer (1 MB) grows it, and the bytes are those of the library on the whole.
TEST(Modes, StreamsMessagesLargerThanTheReadBuffer) {
  std::string note;
  while (note.size() < (3u << 20)) note += "Seen with DOE, JANE and 12345678 today. ";
  std::string in;
  for (int i = 0; i < 3; ++i) {
    in += "MSH|^~\\&|A|" + std::to_string(i) + "\rPID|1||12345678^^^H||DOE^JANE\r";
    in += "OBX|1|TX|||" + (i == 1 ? note : std::string("DOE")) + "\r";
  }
  const output want = deidentifier({"s", false, false}).process(in);
  ASSERT_TRUE(want.ok());
  const auto piped = runNimbrel({"-salt", "s", "-"}, in);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == want.bytes) << "standard input differs";
  tempDir dir;
  nimbrel::testing::writeFile(dir.path() / "big.hl7", in);
  const auto file = runNimbrel({"-salt", "s", (dir.path() / "big.hl7").string()});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(file.out == want.bytes) << "single file differs";
}

// Standard input that fails after output has begun (a socket whose receive
// timeout expires): whole messages only on standard output, the one error line on
// standard error, status 1.
TEST(Modes, AReadErrorAfterOutputLeavesWholeMessages) {
  const std::string first = "MSH|^~\\&|A|1\rPID|1||12345678^^^H||DOE^JANE\r";
  const std::string second = "MSH|^~\\&|A|2\rPID|1||87654321^^^H||ROE^RICHARD\r";
  const std::string third = "MSH|^~\\&|A|3\rPID|1||11223344^^^H||POE^EDGAR\r";
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const timeval wait{0, 100000};
  ASSERT_EQ(setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  const std::string in = first + second + third;
  ASSERT_EQ(write(sv[0], in.data(), in.size()), static_cast<ssize_t>(in.size()));
  tempDir dir;
  const std::string out = (dir.path() / "out").string(), err = (dir.path() / "err").string();
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_TRUE(o >= 0 && e >= 0);
  const pid_t pid = spawn({.argv = {NIMBREL_BINARY, "-salt", "s", "-"}, .in = sv[1], .out = o, .err = e});
  close(o);
  close(e);
  const int status = waitExit(pid);
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(status, 1);
  // The third message may still go on, so it is not written.
  EXPECT_EQ(readFile(out), deidentifier({"s", false, false}).process(first + second).bytes);
  EXPECT_EQ(readFile(err), "nimbrel: read standard input: " + std::string(std::strerror(EAGAIN)) + "\n");
}

TEST(Modes, SaltDecidesTheFakeValues) {
  const auto run = [](const strings& args) {
    const auto r = runNimbrel(args, kMessage);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  const std::string keyed = run({"-salt", "k", "-"});
  EXPECT_NE(keyed, kMessage);
  EXPECT_EQ(run({"--salt=k", "-"}), keyed);
  // The salt's bytes are taken as they are.
  EXPECT_NE(run({"-salt=K", "-"}), keyed);
  EXPECT_NE(run({"-salt= k", "-"}), keyed);
  // Without a salt, or with an empty one, every run draws its own.
  EXPECT_NE(run({"-"}), run({"-"}));
  EXPECT_NE(run({"-salt=", "-"}), run({"-salt=", "-"}));
}

TEST(Modes, BatchOptionsDoNothingOnStandardInput) {
  tempDir dir;
  const auto plain = runNimbrel({"-salt", "k", "-"}, kMessage);
  const auto r = runNimbrel({"-salt", "k", "-o", "out", "-i", "-v", "-j", "0", "-ext", "*", "-"}, kMessage,
                            dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, plain.out);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Fills a pipe until a write would block, then makes it blocking again.
void fillPipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  while (write(fd, "x", 1) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  fcntl(fd, F_SETFL, flags);
}

TEST(Modes, SaltIsHiddenFromTheProcessList) {
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_NO_FATAL_FAILURE(fillPipe(in[1]));
  const pid_t pid = spawn({.argv = {NIMBREL_BINARY, "-salt", "s3cret", "--salt=0ther", "-"},
                           .in = in[0],
                           .out = nimbrel::testing::kDevNull,
                           .err = nimbrel::testing::kDevNull});
  close(in[0]);
  // This write can only finish once the child reads its input, which it does
  // after hiding the salt.
  ASSERT_EQ(write(in[1], "x", 1), 1);
  const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  close(in[1]);
  const int status = waitExit(pid);

  EXPECT_EQ(cmdline.find("s3cret"), std::string::npos);
  EXPECT_EQ(cmdline.find("0ther"), std::string::npos);
  EXPECT_NE(cmdline.find(std::string("-salt\0", 6)), std::string::npos);
  EXPECT_NE(cmdline.find("--salt="), std::string::npos);
  EXPECT_TRUE(status >= 0 && status < 128) << "ended by a signal: " << status;
}

}  // namespace
}  // namespace nimbrel::cli
