// --metrics: the real relay scraped over loopback and its answer read by the
// Prometheus client's own parser; the request-line rules on their own.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peers.h"
#include "relay/metrics.h"
#include "support/run.h"

namespace nimbrel::relay {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using nimbrel::testing::tempDir;
using peers::connection;
using peers::sink;

// Calls answerFor directly, without a socket. The path has to end after "/metrics" or go on with a
// query: "/metrics?name[]=x" is answered, "/metricsx" is not. The method is case-sensitive, a
// second space before the path is refused, and a missing HTTP version or trailing carriage return
// makes no difference.
TEST(MetricsRequests, OnlyGetOfMetricsIsAnswered) {
  const struct {
    std::string_view line;
    bool metrics;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r", true},  {"GET /metrics?name[]=x HTTP/1.1", true}, {"GET /metrics", true},
      {"GET /metricsx HTTP/1.1\r", false}, {"GET / HTTP/1.1", false},               {"POST /metrics HTTP/1.1", false},
      {"get /metrics HTTP/1.1", false},   {"GET  /metrics HTTP/1.1", false},        {"", false},
  };
  for (const auto& c : cases) {
    const httpAnswer a = answerFor(c.line);
    EXPECT_EQ(a.metrics, c.metrics) << c.line;
    EXPECT_EQ(a.status, c.metrics ? "200 OK" : "404 Not Found") << c.line;
  }
}

// The scrape has every family of the relay's lists that a relay of its kind
// has, with its type, and every outcome it can answer with; none of the others.
void expectTheListsFamilies(const nlohmann::json& j, bool downstream) {
  for (const family& f : relayFamilies()) {
    std::string name(f.name);  // the parser names a counter's family without _total
    if (f.type == metricType::counter && name.ends_with("_total")) name.resize(name.size() - 6);
    if (present(f.by, downstream)) {
      EXPECT_EQ(j["types"].value(name, ""), typeName(f.type)) << f.name;
    } else {
      EXPECT_FALSE(j["types"].contains(name)) << f.name;
    }
  }
  for (const outcomeName& o : kOutcomes) {
    const std::string sample = std::string(kAnswered.name) + "{reason=" + std::string(o.reason) +
                               ",result=" + std::string(o.result) + "}";
    EXPECT_EQ(j["samples"].contains(sample), present(o.by, downstream)) << sample;
  }
}

// A relay with --metrics in front of a sink, and a sender connected to it.
struct scrapedRelay {
  tempDir tmp;
  sink down;
  relayProcess relay{{"--to", "127.0.0.1:" + std::to_string(down.port()), "--salt-file", saltFile(tmp.path()).string(),
                      "--metrics", "127.0.0.1:0"}};
  std::uint16_t port = metricsPort(relay);
  connection sender = connection::dial("127.0.0.1", relay.port());
};

TEST(RelayMetrics, ScrapedWithThePrometheusParser) {
  scrapedRelay r;
  const std::uint16_t port = r.port;
  connection& c = r.sender;
  const std::string a = exampleMessage("adt_a01.hl7", "M1"), b = exampleMessage("oru_r01.hl7", "M2");
  ASSERT_TRUE(c.exchange(a, 5s).has_value());
  ASSERT_TRUE(c.exchange(b, 5s).has_value());
  ASSERT_TRUE(c.exchange("PID|1||123456^^^H\r", 5s).has_value());

  const nlohmann::json j = scrape(port);
  const nlohmann::json& s = j["samples"];
  EXPECT_EQ(s["nimbrel_mllp_messages_total{reason=downstream,result=AA}"], 2);
  EXPECT_EQ(s["nimbrel_mllp_messages_total{reason=no_msh,result=AR}"], 1);
  EXPECT_EQ(s["nimbrel_mllp_messages_total{reason=ack_timeout,result=AE}"], 0);
  EXPECT_EQ(s["nimbrel_mllp_received_bytes_total{}"], a.size() + b.size() + 18);
  EXPECT_EQ(s["nimbrel_mllp_connections_accepted_total{}"], 1);
  EXPECT_EQ(s["nimbrel_mllp_connections_open{}"], 1);
  EXPECT_EQ(s["nimbrel_mllp_downstream_up{}"], 1);
  EXPECT_EQ(s["nimbrel_mllp_downstream_connects_total{}"], 1);
  EXPECT_EQ(s["nimbrel_mllp_downstream_exchange_seconds_count{}"], 2);
  EXPECT_EQ(s["nimbrel_mllp_downstream_exchange_seconds_bucket{le=+Inf}"], 2);
  EXPECT_EQ(j["types"]["nimbrel_mllp_downstream_exchange_seconds"], "histogram");
  EXPECT_EQ(j["types"]["nimbrel_mllp_messages"], "counter");
  // The library's counts of the two messages.
  EXPECT_EQ(s["nimbrel_messages_total{}"], 2);
  EXPECT_EQ(s["nimbrel_segments_total{segment=MSH}"], 2);
  EXPECT_GE(s["nimbrel_field_changed_total{field=PID-5,kind=name}"].get<int>(), 2);
  EXPECT_GE(s["nimbrel_text_scanned_total{field=OBX-5}"].get<int>(), 1);
  EXPECT_GE(s["nimbrel_field_seen_total{field=other,kind=}"].get<int>(), 2);  // MSH-9 among them
  EXPECT_FALSE(s.contains("nimbrel_field_seen_total{field=MSH-9,kind=}"));
  EXPECT_GE(s["process_start_time_seconds{}"].get<double>(), static_cast<double>(std::time(nullptr) - 600));
  EXPECT_LE(s["process_start_time_seconds{}"].get<double>(), static_cast<double>(std::time(nullptr)));
  EXPECT_EQ(s["nimbrel_mllp_build_info{version=" NIMBREL_VERSION "}"], 1);
  expectTheListsFamilies(j, true);
}

TEST(RelayMetrics, RefusesConnectionsBeyondItsLimitAndKeepsServing) {
  tempDir tmp;
  relayProcess relay({"--to-dir", tmp.path().string(), "--salt-file", saltFile(tmp.path()).string(), "--metrics",
                      "127.0.0.1:0"});
  const std::uint16_t port = metricsPort(relay);
  std::vector<connection> idle;
  for (std::size_t i = 0; i < metricsEndpoint::kMaxConnections; ++i) idle.push_back(connection::dial("127.0.0.1", port));
  std::this_thread::sleep_for(200ms);  // all of them accepted
  connection extra = connection::dial("127.0.0.1", port);
  EXPECT_TRUE(extra.closedWithin(2s));
  idle.clear();
  std::this_thread::sleep_for(200ms);
  const nlohmann::json j = scrape(port);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_dir_writes_total{}"], 0);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_dir_fsync_failures_total{}"], 0);
  expectTheListsFamilies(j, false);
  relay.proc().signal(SIGTERM);
  EXPECT_EQ(relay.proc().wait(), 0);
}

// A message with a Z segment of its own name and many fields: a scrape does
// not grow with it, the fields being no rule's and the segment no listed one.
TEST(RelayMetrics, StaysTheSameSizeWhateverTheMessagesHold) {
  scrapedRelay r;
  const std::uint16_t port = r.port;
  connection& c = r.sender;
  ASSERT_TRUE(c.exchange(kShort, 5s).has_value());
  const nlohmann::json before = scrape(port);
  for (const char* z : {"ZQA", "ZQB", "ZQC"}) {
    std::string m = kShort + z;
    for (int i = 0; i < 500; ++i) m += "|" + std::to_string(i);
    ASSERT_TRUE(c.exchange(m + "\r", 5s).has_value());
  }
  const nlohmann::json after = scrape(port);
  EXPECT_EQ(after["samples"].size(), before["samples"].size());
  EXPECT_EQ(after["samples"]["nimbrel_segments_total{segment=other}"], 3);
  EXPECT_EQ(after["samples"]["nimbrel_segments_total{segment=PID}"], 4);
  EXPECT_GE(after["samples"]["nimbrel_field_seen_total{field=other,kind=}"].get<int>() -
                before["samples"]["nimbrel_field_seen_total{field=other,kind=}"].get<int>(),
            3 * 500);  // each Z field, and the unlisted ones of MSH and PID again
}

// The exchange histogram holds only exchanges that got an answer; the
// downstream is up only once reached, and the probe follows it between messages.
TEST(RelayMetrics, DownstreamUpAndTheExchangeDurationsTellTheTruth) {
  tempDir tmp;
  const std::uint16_t downPort = sink().port();  // free, for now
  relayProcess relay({"--to", "127.0.0.1:" + std::to_string(downPort), "--salt-file", saltFile(tmp.path()).string(),
                      "--metrics", "127.0.0.1:0", "--probe-interval", "0.1"});
  const std::uint16_t port = metricsPort(relay);
  const auto upBecomes = [&](int want) {
    for (int i = 0; i < 200; ++i) {
      if (scrape(port)["samples"]["nimbrel_mllp_downstream_up{}"] == want) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  connection c = connection::dial("127.0.0.1", relay.port());
  ASSERT_TRUE(c.exchange(kShort, 5s).has_value());  // AE: unreachable
  nlohmann::json j = scrape(port);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_downstream_up{}"], 0);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_messages_total{reason=unreachable,result=AE}"], 1);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_downstream_exchange_seconds_count{}"], 0);
  {
    sink down(downPort);
    EXPECT_TRUE(upBecomes(1));  // no message needed
    ASSERT_TRUE(c.exchange(kShort, 5s).has_value());
    EXPECT_EQ(scrape(port)["samples"]["nimbrel_mllp_downstream_exchange_seconds_count{}"], 1);
  }
  EXPECT_TRUE(upBecomes(0));
}

TEST(RelayMetrics, PromtoolFindsNothingToSayAboutTheScrapeOrTheExampleAlerts) {
  tempDir tmp;
  relayProcess relay({"--to-dir", tmp.path().string(), "--salt-file", saltFile(tmp.path()).string(), "--metrics",
                      "127.0.0.1:0"});
  const auto raw = nimbrel::testing::runProgram(
      {python(), (relayTestDir() / "scrape.py").string(), "127.0.0.1", std::to_string(metricsPort(relay)), "--raw"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  const auto metrics = nimbrel::testing::runProgram({"/usr/bin/promtool", "check", "metrics"}, raw.out);
  EXPECT_EQ(metrics.status, 0) << metrics.out << metrics.err;
  EXPECT_EQ(metrics.out + metrics.err, "");
  const auto rules = nimbrel::testing::runProgram(
      {"/usr/bin/promtool", "check", "rules", (nimbrel::testing::sourceDir() / "doc" / "nimbrel-mllp.rules.yml").string()});
  EXPECT_EQ(rules.status, 0) << rules.out << rules.err;
}

}  // namespace
}  // namespace nimbrel::relay
