#include "relay/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::relay {
namespace {

// The 4 is the default for --threads, which the caller of parseOptions supplies. The views point
// at string literals and so stay valid after `args` is gone.
parsed parse(std::vector<std::string_view> args) { return parseOptions(args, 4); }

TEST(RelayOptions, DefaultsAndBothValueForms) {
  const parsed p = parse({"--to", "10.0.0.5:2576", "--salt-file=/run/salt", "--providers"});
  ASSERT_EQ(p.error, "");
  const config& c = p.cfg;
  EXPECT_EQ(format(c.listen), "127.0.0.1:2575");
  EXPECT_EQ(format(c.to), "10.0.0.5:2576");
  EXPECT_EQ(c.saltFile, "/run/salt");
  EXPECT_TRUE(c.providers);
  EXPECT_FALSE(c.keepAcc);
  EXPECT_FALSE(c.allFields);
  EXPECT_EQ(c.maxMessage, 16U << 20);
  EXPECT_EQ(c.ackTimeout.count(), 30);
  EXPECT_EQ(c.idleTimeout.count(), 600);
  EXPECT_EQ(c.frameTimeout.count(), 30);
  EXPECT_EQ(c.maxConnections, 1000U);
  EXPECT_EQ(c.maxBuffered, 256U << 20);
  EXPECT_EQ(c.stats.count(), 0);
  EXPECT_EQ(c.threads, 4U);
}

TEST(RelayOptions, Values) {
  const parsed p = parse({"--listen", "[::1]:0", "--to-dir", "/spool", "--salt-file", "s", "--keep-acc", "--all-fields",
                          "--max-message=1024", "--ack-timeout", "0.25", "--idle-timeout=0", "--stats", "60",
                          "--frame-timeout", "2.5", "--max-connections=7", "--max-buffered", "65536", "--threads", "2", "--tls-cert", "c.pem", "--tls-key", "k.pem", "--tls-client-ca", "ca.pem"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.cfg.listen.host, "::1");
  EXPECT_EQ(format(p.cfg.listen), "[::1]:0");
  EXPECT_EQ(p.cfg.toDir, "/spool");
  EXPECT_TRUE(p.cfg.keepAcc && p.cfg.allFields);
  EXPECT_EQ(p.cfg.maxMessage, 1024U);
  EXPECT_DOUBLE_EQ(p.cfg.ackTimeout.count(), 0.25);
  EXPECT_EQ(p.cfg.idleTimeout.count(), 0);
  EXPECT_DOUBLE_EQ(p.cfg.frameTimeout.count(), 2.5);
  EXPECT_EQ(p.cfg.maxConnections, 7U);
  EXPECT_EQ(p.cfg.maxBuffered, 65536U);
  EXPECT_EQ(p.cfg.threads, 2U);
  EXPECT_EQ(p.cfg.tlsClientCa, "ca.pem");
}

// Neither a destination nor a salt file is given, yet the error stays empty: the checks for
// required options must not apply to these two requests.
TEST(RelayOptions, HelpAndVersionNeedNothingElse) {
  EXPECT_TRUE(parse({"--help"}).cfg.help);
  EXPECT_TRUE(parse({"-h"}).cfg.help);
  EXPECT_EQ(parse({"--help"}).error, "");
  EXPECT_TRUE(parse({"--version"}).cfg.version);
  EXPECT_EQ(parse({"--version"}).error, "");
  // The 19 characters are 13 for "nimbrel-mllp ", 5 for the version and 1 for the line feed. A
  // version of another length, such as 1.10.0, needs another count.
  EXPECT_EQ(versionText().substr(0, 19), "nimbrel-mllp " NIMBREL_VERSION "\n");
}

TEST(RelayOptions, UsageListsEveryOptionWithItsDefault) {
  const std::string u = usageText(6);
  for (const char* entry :
       {"--ack-timeout SECONDS", "--all-fields", "--idle-timeout SECONDS", "--keep-acc", "--listen HOST:PORT", "--max-message BYTES",
        "--frame-timeout SECONDS", "--max-connections N", "--max-buffered BYTES",
        "--providers", "--salt-file FILE", "--stats SECONDS", "--threads N", "--tls-cert FILE", "--tls-client-ca FILE",
        "--tls-key FILE", "--to HOST:PORT", "--to-ca FILE", "--to-dir DIR", "--to-tls", "--version", "--help"})
    EXPECT_NE(u.find(std::string("\n  ") + entry + " "), std::string::npos) << entry;
  EXPECT_NE(u.find("(default 127.0.0.1:2575)"), std::string::npos);
  EXPECT_NE(u.find("(default 6)"), std::string::npos);
  EXPECT_NE(u.find("Full disclaimer: " NIMBREL_DISCLAIMER_URL "\n"), std::string::npos);
}

TEST(RelayOptions, Errors) {
  const struct {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"--salt-file", "s"}, "give the downstream with --to HOST:PORT, or a directory with --to-dir DIR"},
      {{"--to", "h:1", "--to-dir", "d", "--salt-file", "s"}, "--to and --to-dir exclude each other"},
      {{"--to", "h:1"}, "--salt-file FILE is needed: the relay never runs with a random salt"},
      {{"--to", "h:1", "--salt-file", "s", "--tls-cert", "c"}, "--tls-cert and --tls-key go together"},
      {{"--to", "h:1", "--salt-file", "s", "--tls-client-ca", "c"}, "--tls-client-ca needs --tls-cert and --tls-key"},
      {{"--to-dir", "d", "--salt-file", "s", "--to-tls"}, "--to-tls needs --to"},
      {{"--to", "h:1", "--salt-file", "s", "--to-ca", "c"}, "--to-ca needs --to-tls"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-salt-file", "s"}, "unexpected argument \"-salt-file\": every setting is an option such as --to HOST:PORT"},
      {{"extra"}, "unexpected argument \"extra\": every setting is an option such as --to HOST:PORT"},
      {{"--to"}, "option --to needs a value (HOST:PORT)"},
      {{"--providers=yes"}, "option --providers takes no value"},
      {{"--to", "nohost"}, "invalid value \"nohost\" for --to: expected HOST:PORT"},
      {{"--to", "h:0"}, "invalid value \"h:0\" for --to: the port must not be 0"},
      {{"--to", ":2575"}, "invalid value \":2575\" for --to: the host is missing"},
      {{"--listen", "::1:2575"}, "invalid value \"::1:2575\" for --listen: write an IPv6 address in brackets, as [::1]:2575"},
      {{"--listen", "h:65536"}, "invalid value \"h:65536\" for --listen: the port is not a number from 0 to 65535"},
      {{"--ack-timeout", "0"}, "invalid value \"0\" for --ack-timeout: must be more than 0"},
      {{"--ack-timeout", "-1"}, "invalid value \"-1\" for --ack-timeout: expected a number of seconds, such as 30 or 0.5"},
      {{"--idle-timeout", "1e3"}, "invalid value \"1e3\" for --idle-timeout: expected a number of seconds, such as 30 or 0.5"},
      {{"--max-message", "0"}, "invalid value \"0\" for --max-message: expected a number of bytes from 1 to 1073741824"},
      {{"--max-message", "1k"}, "invalid value \"1k\" for --max-message: expected a number of bytes from 1 to 1073741824"},
      {{"--frame-timeout", "0"}, "invalid value \"0\" for --frame-timeout: must be more than 0"},
      {{"--max-connections", "0"}, "invalid value \"0\" for --max-connections: expected a number of connections from 1 to 1000000"},
      {{"--max-buffered", "-5"}, "invalid value \"-5\" for --max-buffered: expected a number of bytes from 1 to 1099511627776"},
      {{"--threads", "0"}, "invalid value \"0\" for --threads: expected a number from 1 to 256"},
      {{"--salt-file="}, "invalid value \"\" for --salt-file: must not be empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.args).error, c.error) << c.args.front();
}

}  // namespace
}  // namespace nimbrel::relay
