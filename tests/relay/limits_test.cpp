// The relay's bounds on what one misbehaving peer can take: connections open at
// once (and the descriptors behind them), how long a frame may take, and the
// bytes of unfinished frames; each on the real binary over loopback.
#include <signal.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peers.h"
#include "support/run.h"

namespace nimbrel::relay {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using nimbrel::testing::tempDir;
using peers::connection;
using peers::sink;

// Dials `n` connections and sends each a message: those the relay admitted get
// its AA and stay open; returns them, and counts the ones closed at once.
std::vector<connection> fill(relayProcess& r, int n, int& closed) {
  std::vector<connection> held;
  closed = 0;
  for (int i = 0; i < n; ++i) {
    connection c = connection::dial("127.0.0.1", r.port());
    if (c.exchange(kShort, 5s)) {
      held.push_back(std::move(c));
    } else {
      ++closed;
    }
  }
  return held;
}

// The relay is still whole once its limit is reached: a scrape is served, and a
// connection under the limit again is too.
void expectStillServing(relayProcess& r, std::vector<connection>& held, std::uint64_t refused) {
  const nlohmann::json j = scrape(metricsPort(r));
  EXPECT_EQ(j["samples"]["nimbrel_mllp_connections_open{}"], held.size());
  EXPECT_EQ(j["samples"]["nimbrel_mllp_connections_refused_total{}"], refused);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_accept_failures_total{}"], 0);
  held.pop_back();
  ASSERT_TRUE(r.proc().waitForLine("(closed by the sender)") != "");
  connection again = connection::dial("127.0.0.1", r.port());
  EXPECT_TRUE(again.exchange(kShort, 5s).has_value());
}

TEST(RelayLimits, ConnectionsBeyondTheLimitAreClosedAtOnceAndLoggedOnce) {
  tempDir tmp;
  sink down;
  relayProcess relay({"--to", "127.0.0.1:" + std::to_string(down.port()), "--salt-file", saltFile(tmp.path()).string(),
                      "--max-connections", "3", "--metrics", "127.0.0.1:0"});
  int closed = 0;
  std::vector<connection> held = fill(relay, 8, closed);
  EXPECT_EQ(held.size(), 3U);
  EXPECT_EQ(closed, 5);
  expectStillServing(relay, held, 5);
  EXPECT_EQ(occurrences(relay.proc().output(), " refused: 3 connections are open"), 1U) << relay.proc().output();
}

TEST(RelayLimits, ServesScrapesAndNewConnectionsWithTheDescriptorsNearlyUsedUp) {
  tempDir tmp;
  sink down;
  // 200 descriptors, one thread: 68 in reserve, so 66 connections of two each.
  relayProcess relay({"--to", "127.0.0.1:" + std::to_string(down.port()), "--salt-file", saltFile(tmp.path()).string(),
                      "--threads", "1", "--metrics", "127.0.0.1:0"},
                     200);
  EXPECT_NE(relay.proc().output().find("warning: at most 66 connections, not --max-connections 1000: the descriptor "
                                       "limit is 200"),
            std::string::npos)
      << relay.proc().output();
  int closed = 0;
  std::vector<connection> held = fill(relay, 100, closed);  // each holds its downstream connection too
  EXPECT_EQ(held.size(), 66U);
  expectStillServing(relay, held, 34);
}

TEST(RelayLimits, AFrameMustBeWholeWithinTheFrameTimeout) {
  tempDir tmp;
  sink down;
  relayProcess relay({"--to", "127.0.0.1:" + std::to_string(down.port()), "--salt-file", saltFile(tmp.path()).string(),
                      "--frame-timeout", "0.5", "--metrics", "127.0.0.1:0"});
  connection trickle = connection::dial("127.0.0.1", relay.port());
  ASSERT_TRUE(trickle.sendRaw("\x0bMSH|^~\\&|"));
  // A byte every 50 ms never leaves the connection idle; the frame's deadline still passes.
  bool cut = false;
  for (int i = 0; i < 100 && !cut; ++i) {
    std::this_thread::sleep_for(50ms);
    cut = !trickle.sendRaw("A") || trickle.closedWithin(1ms);
  }
  EXPECT_TRUE(cut);
  EXPECT_NE(relay.proc().waitForLine("(no whole frame within the frame timeout)"), "") << relay.proc().output();
  const nlohmann::json j = scrape(metricsPort(relay));
  EXPECT_EQ(j["samples"]["nimbrel_mllp_frame_timeouts_total{}"], 1);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_idle_timeouts_total{}"], 0);
  EXPECT_EQ(down.received().size(), 0U);
}

TEST(RelayLimits, TheFrameThatWouldPassTheBufferBudgetGetsAR) {
  tempDir tmp;
  sink down;
  relayProcess relay({"--to", "127.0.0.1:" + std::to_string(down.port()), "--salt-file", saltFile(tmp.path()).string(),
                      "--max-buffered", "100000", "--metrics", "127.0.0.1:0"});
  const std::uint16_t metrics = metricsPort(relay);
  const std::string big = kShort + "NTE|1||" + std::string(60000, 'x') + "\r";
  const std::string half = "\x0b" + big.substr(0, 60000);
  connection first = connection::dial("127.0.0.1", relay.port());
  ASSERT_TRUE(first.sendRaw(half));
  bool held = false;  // the relay has read the first half before the second connection comes
  for (int i = 0; i < 100 && !held; ++i) {
    held = scrape(metrics)["samples"]["nimbrel_mllp_buffered_bytes{}"] == half.size();
    if (!held) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(held);
  connection second = connection::dial("127.0.0.1", relay.port());
  ASSERT_TRUE(second.sendRaw(half));
  const std::optional<std::string> refusal = second.receive(5s);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("MSA|AR|S1|the relay holds too much of unfinished frames\r"), std::string::npos) << *refusal;
  EXPECT_TRUE(second.closedWithin(2s));
  // The first finishes its frame within the budget that the second gave back.
  ASSERT_TRUE(first.sendRaw(big.substr(60000) + "\x1c\r"));
  const std::optional<std::string> ack = first.receive(5s);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(*ack, peers::sinkAck(big));
  const nlohmann::json j = scrape(metrics);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_messages_total{reason=over_budget,result=AR}"], 1);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_buffered_bytes{}"], 0);
}

// The resident memory of process `pid` in bytes.
std::uint64_t residentBytes(int pid) {
  const std::string status = nimbrel::testing::readFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6)) * 1024;
}

// Large unfinished frames, then their connections closed: the memory they held
// goes back to the system rather than staying in the relay's heap.
TEST(RelayLimits, MemoryHeldForAClosedConnectionGoesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in quarantine";
#endif
  tempDir tmp;
  relayProcess relay({"--to-dir", tmp.path().string(), "--salt-file", saltFile(tmp.path()).string(), "--metrics",
                      "127.0.0.1:0"});
  const std::uint16_t metrics = metricsPort(relay);
  const std::uint64_t idle = residentBytes(relay.proc().pid());
  const std::string half = "\x0b" + kShort + "NTE|1||" + std::string(15 << 20, 'x');
  {
    std::vector<connection> big;
    for (int i = 0; i < 6; ++i) {
      big.push_back(connection::dial("127.0.0.1", relay.port()));
      ASSERT_TRUE(big.back().sendRaw(half));
    }
    bool held = false;
    for (int i = 0; i < 200 && !held; ++i) {
      held = scrape(metrics)["samples"]["nimbrel_mllp_buffered_bytes{}"] == 6 * half.size();
      if (!held) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(held);
    EXPECT_GT(residentBytes(relay.proc().pid()), idle + 6 * half.size());
  }
  bool back = false;  // within 64 MB of the idle figure
  for (int i = 0; i < 200 && !back; ++i) {
    back = residentBytes(relay.proc().pid()) < idle + (64 << 20) &&
           scrape(metrics)["samples"]["nimbrel_mllp_buffered_bytes{}"] == 0;
    if (!back) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(back) << residentBytes(relay.proc().pid()) << " bytes resident, " << idle << " when idle";
}

}  // namespace
}  // namespace nimbrel::relay
