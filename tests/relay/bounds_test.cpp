// The relay against hostile settings files and peer values: files read up to a
// limit, and log lines that no value from a peer can break.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fd.h"
#include "harness.h"
#include "relay/log.h"
#include "support/run.h"

namespace nimbrel::relay {
namespace {

using nimbrel::testing::readFile;
using nimbrel::testing::tempDir;
using testing::child;
using testing::saltFile;

TEST(RelayBounds, SettingsFilesAreReadUpToALimit) {
  tempDir tmp;
  const std::string salt = saltFile(tmp.path()).string();
  const std::vector<std::string> base{"--to", "127.0.0.1:9", "--listen", "127.0.0.1:0"};
  const struct {
    std::vector<std::string> args;
    int status;
    std::string line;
  } cases[] = {
      {{"--salt-file", "/dev/zero"}, 1, "nimbrel-mllp: the salt file /dev/zero is larger than the limit of 64 KiB\n"},
      {{"--salt-file", salt, "--rules", "/dev/zero"}, 2,
       "nimbrel-mllp: the rules file /dev/zero is larger than the limit of 16 MiB\n"},
      {{"--salt-file", salt, "--tls-cert", "/dev/zero", "--tls-key", salt}, 1,
       "nimbrel-mllp: the certificate /dev/zero is larger than the limit of 1 MiB\n"},
      {{"--salt-file", salt, "--tls-cert", salt, "--tls-key", "/dev/zero"}, 1,
       "nimbrel-mllp: the private key /dev/zero is larger than the limit of 1 MiB\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{NIMBREL_MLLP_BINARY};
    argv.insert(argv.end(), base.begin(), base.end());
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    child p(argv);
    EXPECT_EQ(p.wait(), c.status) << p.output();
    EXPECT_EQ(p.output(), c.line);
  }
}

TEST(RelayLog, ValuesFromAPeerCannotStartALine) {
  tempDir tmp;
  const std::string path = (tmp.path() / "log").string();
  {
    const uniqueFd saved(::dup(STDERR_FILENO));
    const uniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(::dup2(log.get(), STDERR_FILENO), 0);
    logLine("127.0.0.1:5000: frame L1\nnimbrel-mllp: stopped\x1b[2J\xff");
    logLine("connection from 127.0.0.1:5001 opened");
    ::dup2(saved.get(), STDERR_FILENO);
  }
  EXPECT_EQ(readFile(path),
            "nimbrel-mllp: 127.0.0.1:5000: frame L1\\nnimbrel-mllp: stopped\\x1b[2J\\xff\n"
            "nimbrel-mllp: connection from 127.0.0.1:5001 opened\n");
}

}  // namespace
}  // namespace nimbrel::relay
