// Signals to the real relay: SIGHUP loads the rules file and the TLS files again
// for what follows, keeping a setting whose file fails and every connection;
// SIGUSR1 and SIGUSR2 leave it running; systemd hears when it is ready, reloads
// and stops.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "harness.h"
#include "peers.h"
#include "support/run.h"

namespace nimbrel::relay {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using nimbrel::testing::tempDir;
using nimbrel::testing::writeFile;
using peers::connection;
using peers::sink;

TEST(RelaySignals, HupLoadsTheRulesAgainAndKeepsTheConnections) {
  tempDir tmp;
  sink down;
  const std::string live = (tmp.path() / "site.toml").string();
  const std::string keepNames = (tmp.path() / "keep.toml").string();
  writeFile(live, "# site\n");
  writeFile(keepNames, "[fields]\n\"PID-5\" = \"keep\"\n");
  relayProcess relay({"--to", "127.0.0.1:" + std::to_string(down.port()), "--salt-file", saltFile(tmp.path()).string(),
                      "--rules", live});
  connection c = connection::dial("127.0.0.1", relay.port());
  // What the downstream got for the n-th message, and what nimbrel makes of it with `rules`.
  auto expectRelayedUnder = [&](const char* id, const std::string& rules) {
    const std::string m = exampleMessage("adt_a01.hl7", id);
    ASSERT_EQ(c.exchange(m, 5s), peers::sinkAck(m));
    ASSERT_TRUE(down.waitFor(down.received().size(), 1s));
    EXPECT_EQ(down.received().back(), nimbrelOutput(m, {"-rules", rules})) << id;
  };
  expectRelayedUnder("H1", live);
  ASSERT_NE(nimbrelOutput(kShort, {"-rules", live}), nimbrelOutput(kShort, {"-rules", keepNames}));

  std::filesystem::copy_file(keepNames, live, std::filesystem::copy_options::overwrite_existing);
  relay.proc().signal(SIGHUP);
  EXPECT_NE(relay.proc().waitForLine("reload: rules " + live + " loaded"), "") << relay.proc().output();
  EXPECT_NE(relay.proc().waitForLine("reload: done (the salt is never read again)"), "");
  expectRelayedUnder("H2", keepNames);

  writeFile(live, "[feilds]\n");
  relay.proc().signal(SIGHUP);
  const std::string refused = relay.proc().waitForLine("reload: " + live + ":1: unknown section [feilds]");
  EXPECT_NE(refused.find("; keeping the rules loaded before"), std::string::npos) << relay.proc().output();
  expectRelayedUnder("H3", keepNames);

  relay.proc().signal(SIGUSR1);
  relay.proc().signal(SIGUSR2);
  EXPECT_NE(relay.proc().waitForLine("SIGUSR2 ignored"), "");
  expectRelayedUnder("H4", keepNames);  // still the same connection
  relay.proc().signal(SIGTERM);
  EXPECT_EQ(relay.proc().wait(), 0);
}

TEST(RelaySignals, HupLoadsTheCertificateAgain) {
  tempDir tmp;
  const certificates certs(tmp.path());
  sink down;
  const std::filesystem::path cert = tmp.path() / "live.pem", key = tmp.path() / "live.key";
  const auto install = [&](const std::filesystem::path& c, const std::filesystem::path& k) {
    std::filesystem::copy_file(c, cert, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(k, key, std::filesystem::copy_options::overwrite_existing);
  };
  install(certs.wrongCert, certs.wrongKey);  // made for another host name
  relayProcess relay({"--to", "127.0.0.1:" + std::to_string(down.port()), "--salt-file", saltFile(tmp.path()).string(),
                      "--tls-cert", cert.string(), "--tls-key", key.string()});
  writeFile(tmp.path() / "message", kShort);
  const auto clientStatus = [&] {
    child client({python(), (relayTestDir() / "tls_client.py").string(), std::to_string(relay.port()),
                  certs.ca.string(), (tmp.path() / "message").string()},
                 true);
    return client.wait();
  };
  EXPECT_EQ(clientStatus(), 3);

  install(certs.serverCert, certs.serverKey);
  relay.proc().signal(SIGHUP);
  EXPECT_NE(relay.proc().waitForLine("reload: TLS certificate " + cert.string() + " loaded"), "");
  EXPECT_TRUE(relay.proc().waitForCount("warning: the certificate " + cert.string() + " expires on ", 2));  // and at start
  EXPECT_EQ(clientStatus(), 0);

  writeFile(cert, "not a certificate\n");
  relay.proc().signal(SIGHUP);
  EXPECT_NE(relay.proc().waitForLine("reload: cannot load the certificate " + cert.string()), "")
      << relay.proc().output();
  EXPECT_NE(relay.proc().waitForLine("keeping the TLS setting loaded before"), "");
  EXPECT_EQ(clientStatus(), 0);
  EXPECT_EQ(down.received().size(), 2U);
}

// The datagrams that systemd would get on $NOTIFY_SOCKET, in order.
class notifySocket {
 public:
  explicit notifySocket(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "cannot bind " << path;
  }
  ~notifySocket() { ::close(fd_); }

  // The next datagram, or "" after 10 s.
  std::string next() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return {};
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST(RelaySystemd, TellsItsReadinessReloadsAndStop) {
  tempDir tmp;
  notifySocket systemd(tmp.path() / "notify");
  child relay({"/usr/bin/env", "NOTIFY_SOCKET=" + (tmp.path() / "notify").string(), NIMBREL_MLLP_BINARY, "--listen",
               "127.0.0.1:0", "--to", "127.0.0.1:9", "--salt-file", saltFile(tmp.path()).string(), "--probe-interval",
               "0"});
  const std::string ready = systemd.next();
  EXPECT_EQ(ready.rfind("READY=1\nSTATUS=listening on 127.0.0.1:", 0), 0U) << ready;
  EXPECT_NE(relay.waitForLine("listening on"), "");
  relay.signal(SIGHUP);
  EXPECT_EQ(systemd.next(), "RELOADING=1");
  EXPECT_EQ(systemd.next(), "READY=1");
  relay.signal(SIGTERM);
  EXPECT_EQ(systemd.next(), "STOPPING=1");
  EXPECT_EQ(relay.wait(), 0);
}

}  // namespace
}  // namespace nimbrel::relay
