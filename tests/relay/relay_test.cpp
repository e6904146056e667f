// nimbrel-mllp end to end: the real binary on loopback sockets, with the
// project's C++ sender and sink and python-hl7's sender and server as peers.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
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
using nimbrel::testing::readFile;
using nimbrel::testing::tempDir;
using nimbrel::testing::writeFile;
using peers::connection;
using peers::sink;

// MSA-n of an acknowledgement written with "|".
std::string msa(const std::string& ack, std::size_t n) {
  // The search takes the first "MSA|" wherever it stands. An ACK without a closing carriage return
  // still works, because find then gives npos and substr clamps the length to the end of the text.
  std::size_t at = ack.find("MSA|");
  if (at == std::string::npos) return "(no MSA)";
  std::string_view f = std::string_view(ack).substr(at, ack.find('\r', at) - at);
  // Drops one field name or value per round: for "MSA|AA|F1" and n = 1 the rest is "AA|F1", cut at
  // its next bar to "AA". Asking for n = 3 there runs out of bars and gives an empty string.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t bar = f.find('|');
    if (bar == std::string_view::npos) return {};
    f.remove_prefix(bar + 1);
  }
  return std::string(f.substr(0, f.find('|')));
}

// A control ID such as "L7".
std::string id(const char* prefix, int n) { return std::string(prefix).append(std::to_string(n)); }

// MLLP framing: a vertical tab before the message, then a file separator and a carriage return
// after it.
std::string framed(const std::string& m) { return "\x0b" + m + "\x1c\r"; }

std::string to(const sink& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// A port that nothing listens on (for as long as nobody takes it).
std::uint16_t freePort() { return sink().port(); }

connection dial(relayProcess& r) { return connection::dial("127.0.0.1", r.port()); }

// Runs each set of options through the relay and through the nimbrel command and expects the same
// bytes from both. The relay spells its options with two dashes and nimbrel with one, so each case
// lists both forms, and a new case must keep the two lists equivalent.
TEST(RelayOutput, EqualsNimbrelAndPassesTheSinksAckBack) {
  tempDir rules;
  const std::string site = (rules.path() / "site.toml").string();
  writeFile(site, "[fields]\n\"PV1-44\" = \"keep\"\n\"ZPI-2\" = \"name\"\n[options]\nproviders = true\n");
  const struct {
    std::vector<std::string> relayFlags, nimbrelFlags;
  } cases[] = {{{}, {}},
               {{"--providers", "--keep-acc"}, {"-providers", "-keep-acc"}},
               {{"--all-fields"}, {"-all-fields"}},
               {{"--profile", "safe-harbor", "--rules", site}, {"-profile", "safe-harbor", "-rules", site}}};
  // Each case gets its own directory, sink and relay, so message counts start from zero. The rules
  // file lives outside the loop because the last case names it in both flag lists.
  for (const auto& c : cases) {
    tempDir tmp;
    sink down;
    std::vector<std::string> args{"--to", to(down), "--salt-file", saltFile(tmp.path()).string()};
    args.insert(args.end(), c.relayFlags.begin(), c.relayFlags.end());
    relayProcess relay(args);
    connection sender = dial(relay);
    const std::vector<std::string> sent{exampleMessage("adt_a01.hl7", "C1"), exampleMessage("oru_r01.hl7", "C2")};
    for (const std::string& m : sent) {
      const std::optional<std::string> ack = sender.exchange(m, 5s);
      ASSERT_TRUE(ack.has_value());
      // The sink answers the scrubbed message while the expected ACK is built from the original,
      // so this also needs the control ID in MSH-10 to come through unchanged.
      EXPECT_EQ(*ack, peers::sinkAck(m));  // unchanged, byte for byte
    }
    // Must be an ASSERT: the loop below indexes got by the position in sent, and would read past
    // its end if fewer than two messages had arrived.
    ASSERT_TRUE(down.waitFor(2, 5s));
    const std::vector<std::string> got = down.received();
    // The messages were exchanged one after the other on one connection, so arrival order equals
    // sending order.
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], nimbrelOutput(sent[i], c.nimbrelFlags));
    // Without this the test would also pass if the relay and nimbrel both handed the message on
    // untouched.
    EXPECT_NE(got[0], sent[0]);
  }
}

// mllp_send sends through the relay to python-hl7's asyncio server, whose ACKs
// come back to mllp_send.
TEST(RelayPeers, PythonSenderThroughTheRelayToPythonServer) {
  tempDir tmp;
  const std::filesystem::path got = tmp.path() / "got";
  std::filesystem::create_directory(got);
  child down({python(), (relayTestDir() / "py_downstream.py").string(), got.string()}, true);
  const std::string line = down.waitForLine("port ");
  // An empty line means the server never reported its port, and substr(5) below would throw on it.
  // From a line such as "port 40123" it leaves "40123".
  ASSERT_FALSE(line.empty()) << down.output();
  relayProcess relay({"--to", "127.0.0.1:" + line.substr(5), "--salt-file", saltFile(tmp.path()).string()});

  const std::vector<std::string> sent{exampleMessage("adt_a01.hl7", "P1"), exampleMessage("oru_r01.hl7", "P2")};
  // Both frames sit back to back in one file, so the sender has a feed of two messages to deliver
  // in a single run.
  writeFile(tmp.path() / "feed", framed(sent[0]) + framed(sent[1]));
  child sender({"/usr/bin/mllp_send", "--port", std::to_string(relay.port()), "--file", (tmp.path() / "feed").string(),
                "127.0.0.1"},
               true);
  // Waiting for the sender to exit comes first: its output is then complete and both messages have
  // been handled before the stored files are read.
  ASSERT_EQ(sender.wait(), 0) << sender.output();
  EXPECT_NE(sender.output().find("MSA|AA|P1"), std::string::npos) << sender.output();
  EXPECT_NE(sender.output().find("MSA|AA|P2"), std::string::npos) << sender.output();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // mllp_send strips the line break that ends each message.
    std::string m = sent[i];
    while (m.back() == '\r') m.pop_back();
    // The server's files are numbered from one, so sent[0] is compared with 0001.hl7. The fixed
    // "000" prefix fits up to nine messages.
    EXPECT_EQ(readFile(got / ("000" + std::to_string(i + 1) + ".hl7")), nimbrelOutput(m));
  }
}

// One fault: extra relay options, whether a sink runs, and what happens.
struct fault {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  std::vector<std::string> options;
  // When false, play receives an empty optional and must not dereference it before filling it with
  // emplace.
  bool sinkUp;
  // Receives the running relay, the sink and the port that the relay was told to forward to,
  // whether or not a sink listens there.
  std::function<void(relayProcess&, std::optional<sink>&, std::uint16_t)> play;
};

// Sends m and checks the code in MSA-1, the echoed control ID in MSA-2 and, when text is given,
// that MSA-3 contains it. A failed ASSERT leaves just this helper, so the calling test goes on.
void expectAck(connection& c, const std::string& m, const std::string& code, const std::string& text = "") {
  const std::optional<std::string> ack = c.exchange(m, 5s);
  ASSERT_TRUE(ack.has_value()) << "no ACK";
  EXPECT_EQ(msa(*ack, 1), code) << *ack;
  EXPECT_EQ(msa(*ack, 2), peers::mshField(m, 10)) << *ack;
  if (!text.empty()) {
    EXPECT_NE(msa(*ack, 3).find(text), std::string::npos) << *ack;
  }
}

const fault kFaults[] = {
    {"DownstreamDown", {}, false,
     [](relayProcess& r, std::optional<sink>&, std::uint16_t port) {
       // Nothing listens on the port, so the sender itself must still get an answer, a negative
       // one, instead of a dropped connection.
       connection c = dial(r);
       expectAck(c, exampleMessage("adt_a01.hl7", "F1"), "AE", "cannot be reached");
       EXPECT_NE(r.proc().waitForLine("downstream 127.0.0.1:" + std::to_string(port) + " lost: cannot connect"), "");
     }},
    {"DownstreamSlow", {"--ack-timeout", "0.3"}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       connection c = dial(r);
       // The message before leaves the session's timer set to fire before the
       // slow one's deadline: it must fire again at that deadline.
       expectAck(c, exampleMessage("adt_a01.hl7", "F0"), "AA");
       // The delay of 3 s is ten times the relay's ACK timeout of 0.3 s, so the timeout is sure to
       // come first. It is set after F0 has been answered, or F0 would be delayed as well.
       s->set(sink::behaviour::slow, 3000ms);
       expectAck(c, exampleMessage("adt_a01.hl7", "F1"), "AE", "within the ACK timeout");
       // Must come before F2 is sent, since the sink would otherwise hold back that answer too.
       s->set(sink::behaviour::ack);
       expectAck(c, exampleMessage("adt_a01.hl7", "F2"), "AA");  // on a new downstream connection
       // F0 and F1 share the first connection. After the timeout it is given up, so a late ACK for
       // F1 cannot be taken for the answer to F2.
       EXPECT_EQ(s->connections(), 2U);
       EXPECT_NE(r.proc().waitForLine("regained"), "");
     }},
    {"DownstreamClosesBeforeItsAck", {}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       s->set(sink::behaviour::closeBeforeAck);
       connection c = dial(r);
       expectAck(c, exampleMessage("adt_a01.hl7", "F1"), "AE", "closed the connection before its ACK");
       s->set(sink::behaviour::ack);
       // The sender's connection is the same one as before: losing the downstream costs the sender
       // one negative ACK, not its session.
       expectAck(c, exampleMessage("oru_r01.hl7", "F2"), "AA");
     }},
    {"DownstreamClosesAfterEachAck", {}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       s->set(sink::behaviour::closeAfterAck);
       connection c = dial(r);
       // The loop variable hides the function id() of this file within the loop.
       for (const char* id : {"F1", "F2", "F3"}) {
         expectAck(c, exampleMessage("adt_a01.hl7", id), "AA");
         std::this_thread::sleep_for(50ms);  // let the sink's close arrive, as it would between real messages
       }
       // One downstream connection per message, as the sink closes after every answer, and yet no
       // message gets a negative ACK.
       EXPECT_EQ(s->connections(), 3U);
     }},
    // Every answer must name its own message: a downstream that answers twice,
    // for another message, or between messages shifts no later answer.
    {"DownstreamDoublesEachAck", {}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       s->set(sink::behaviour::doubleAck);
       connection c = dial(r);
       for (const char* id : {"F1", "F2", "F3"}) expectAck(c, exampleMessage("adt_a01.hl7", id), "AA");
       EXPECT_NE(r.proc().waitForLine("sent a frame while no message was outstanding: discarded"), "");
       EXPECT_EQ(s->connections(), 1U);
     }},
    {"DownstreamAnswersAStaleControlIdFirst", {}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       s->set(sink::behaviour::staleFirst);
       connection c = dial(r);
       expectAck(c, exampleMessage("adt_a01.hl7", "F1"), "AA");
       expectAck(c, exampleMessage("oru_r01.hl7", "F2"), "AA");
       EXPECT_NE(r.proc().waitForLine(": message F1: downstream " + to(*s) + " answered control ID STALE instead: discarded"),
                 "");
     }},
    {"DownstreamAnswersOnlyAStaleControlId", {"--ack-timeout", "0.3"}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       s->set(sink::behaviour::staleOnly);
       connection c = dial(r);
       expectAck(c, exampleMessage("adt_a01.hl7", "F1"), "AE", "within the ACK timeout");
       s->set(sink::behaviour::ack);
       expectAck(c, exampleMessage("adt_a01.hl7", "F2"), "AA");
       EXPECT_EQ(s->connections(), 2U);  // the stream that gave the wrong answer is not used again
     }},
    {"DownstreamSendsAFrameBetweenMessages", {}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       s->set(sink::behaviour::unsolicited);  // its extra frame has an empty MSA-2: only its timing shows it
       connection c = dial(r);
       for (const char* id : {"F1", "F2", "F3"}) {
         expectAck(c, exampleMessage("adt_a01.hl7", id), "AA");
         std::this_thread::sleep_for(50ms);  // the extra frame arrives before the next message
       }
       EXPECT_NE(r.proc().waitForLine("sent a frame while no message was outstanding: discarded"), "");
     }},
    {"DownstreamComesBack", {}, false,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t port) {
       connection c = dial(r);
       expectAck(c, exampleMessage("adt_a01.hl7", "F1"), "AE");
       // Listens on the very port the relay was started with, which had no listener while F1 was
       // refused.
       s.emplace(port);
       expectAck(c, exampleMessage("adt_a01.hl7", "F2"), "AA");
       EXPECT_NE(r.proc().waitForLine("downstream 127.0.0.1:" + std::to_string(port) + " regained"), "");
       // F1 was answered with AE and is not kept for a later try, so F2 is the one message the new
       // sink sees.
       EXPECT_EQ(s->received().size(), 1U);
     }},
    {"SenderVanishesMidFrame", {}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       {
         connection c = dial(r);
         // Sends a start byte and at most 300 bytes of the message without the end bytes. The
         // enclosing block then ends, which destroys the connection and leaves the relay with half
         // a frame.
         c.sendRaw("\x0b" + exampleMessage("adt_a01.hl7", "F1").substr(0, 300));
       }
       EXPECT_NE(r.proc().waitForLine("(the sender left in the middle of a frame): 0 relayed"), "");
       connection c = dial(r);
       expectAck(c, exampleMessage("adt_a01.hl7", "F2"), "AA");
       // The half frame must not reach the downstream, so F2 alone is counted.
       EXPECT_EQ(s->received().size(), 1U);
     }},
    {"GarbageOutsideFrames", {}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       connection c = dial(r);
       // The length is given because the text holds a NUL byte, at which a plain C string would
       // end. The file separator and carriage return at its end stand outside a frame and so count
       // as noise too.
       const std::string noise = std::string("noise\r\n\0\xff\x1c\r", 11);
       // One write carries noise, a frame and more noise, so the relay has to find the frame
       // inside a run of other bytes.
       ASSERT_TRUE(c.sendRaw(noise + framed(kShort) + noise));
       const std::optional<std::string> ack = c.receive(5s);
       ASSERT_TRUE(ack.has_value());
       EXPECT_EQ(msa(*ack, 1), "AA");
       expectAck(c, exampleMessage("oru_r01.hl7", "F2"), "AA");
       // The summary line is written when the session ends, so the sender must close before the
       // test waits for it.
       c.close();
       // The noise went out twice, 2 x 11 = 22 bytes, and the two relayed messages are kShort and
       // F2.
       EXPECT_NE(r.proc().waitForLine("(closed by the sender): 2 relayed, 0 negative ACKs, 22 bytes skipped"), "");
       EXPECT_EQ(s->received().size(), 2U);
     }},
    {"OversizeFrame", {"--max-message", "200"}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       connection c = dial(r);
       expectAck(c, exampleMessage("adt_a01.hl7", "F1"), "AR", "larger than 200 bytes");
       EXPECT_TRUE(c.closedWithin(2s));
       // The relay closes the first connection after an oversize frame, so the next message needs
       // a new one.
       connection next = dial(r);
       expectAck(next, kShort, "AA");
       EXPECT_EQ(s->received().size(), 1U);
     }},
    {"FrameWithoutMessage", {}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       connection c = dial(r);
       expectAck(c, "no segments here", "AR", "the frame does not begin with an MSH segment");
       // Unlike an oversize frame, a frame without a message leaves the connection open, and the
       // same sender can go on.
       expectAck(c, kShort, "AA");
       EXPECT_EQ(s->received().size(), 1U);
       EXPECT_NE(r.proc().waitForLine("frame refused (AR): the frame does not begin with an MSH segment"), "");
     }},
    // A listed segment alone would count as a message for the engine; the downstream
    // could not answer it, so it gets AR at once and never leaves the relay.
    {"FrameWithoutMsh", {"--ack-timeout", "20"}, true,
     [](relayProcess& r, std::optional<sink>& s, std::uint16_t) {
       connection c = dial(r);
       const auto start = std::chrono::steady_clock::now();
       // Three ways to lack a leading MSH: another segment alone, an MSH that comes second after
       // white space and a PID, and an empty frame.
       for (const std::string& frame : {std::string("PID|1||123456^^^H^MR||DOE^JOHN\r"),
                                       std::string("\r\n  PID|1||123456\rMSH|^~\\&|A|B\r"), std::string()}) {
         const std::optional<std::string> ack = c.exchange(frame, 5s);
         ASSERT_TRUE(ack.has_value());
         EXPECT_EQ(msa(*ack, 1), "AR") << *ack;
         EXPECT_EQ(msa(*ack, 3), "the frame does not begin with an MSH segment") << *ack;
       }
       // The limit covers all three frames together and lies far below the ACK timeout of 20 s, so
       // waiting for the downstream even once would fail here.
       EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // at once, not after the ACK timeout
       expectAck(c, "\xEF\xBB\xBF\r\n" + kShort, "AA");  // a leading run is still allowed
       EXPECT_EQ(s->received().size(), 1U);
     }},
    {"IdleSender", {"--idle-timeout", "0.3"}, true,
     [](relayProcess& r, std::optional<sink>&, std::uint16_t) {
       connection quiet = dial(r);
       connection halfway = dial(r);
       // The M after the escape matters: a hex escape takes in every hex digit that follows, so a
       // text starting with A to F would change the start byte.
       halfway.sendRaw("\x0bMSH|");
       EXPECT_TRUE(quiet.closedWithin(3s));
       EXPECT_TRUE(halfway.closedWithin(3s));
       // The two senders end with different log lines, one for a silent connection and one for a
       // frame left unfinished.
       EXPECT_NE(r.proc().waitForLine("(idle timeout)"), "");
       EXPECT_NE(r.proc().waitForLine("(idle timeout in the middle of a frame)"), "");
     }},
};

// Adds no state of its own; it ties the parameter type fault to the tests below.
class RelayFaults : public ::testing::TestWithParam<fault> {};

// Starts a relay for one row of kFaults, lets the row play its fault, then stops the relay with
// SIGTERM. Exit status 0 shows that the fault neither crashed the relay nor kept it from stopping
// in order.
TEST_P(RelayFaults, AnswersHonestlyAndKeepsServing) {
  const fault& f = GetParam();
  tempDir tmp;
  // Declared before the relay, so it is destroyed after it and the downstream does not vanish
  // while the relay still runs.
  std::optional<sink> down;
  std::uint16_t port = freePort();
  if (f.sinkUp) {
    down.emplace();
    // Replaces the unused free port by the one the sink really listens on; rows without a sink
    // keep the port with no listener.
    port = down->port();
  }
  std::vector<std::string> args{"--to", "127.0.0.1:" + std::to_string(port), "--salt-file",
                                saltFile(tmp.path()).string()};
  args.insert(args.end(), f.options.begin(), f.options.end());
  relayProcess relay(args);
  // Connections opened inside play are locals of the lambda and are gone by the time the signal is
  // sent.
  f.play(relay, down, port);
  relay.proc().signal(SIGTERM);
  EXPECT_EQ(relay.proc().wait(), 0) << relay.proc().output();
}

// The name function puts the row's name in place of its index, so a single row can be picked with
// a test filter.
INSTANTIATE_TEST_SUITE_P(Table, RelayFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<fault>& i) { return std::string(i.param.name); });

TEST(RelayLoad, ManyConnectionsWhileOthersAreServed) {
  tempDir tmp;
  sink down;
  relayProcess relay({"--to", to(down), "--salt-file", saltFile(tmp.path()).string(), "--threads", "4"});
  std::vector<connection> idle;
  // The vector keeps the connections open to the end of the test. It can grow because connection
  // has a noexcept move, though it cannot be copied.
  for (int i = 0; i < 500; ++i) idle.push_back(dial(relay));
  std::vector<std::thread> busy;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, since the loop changes it while the threads already run.
    busy.emplace_back([&, t] {
      connection c = dial(relay);
      for (int i = 0; i < 25; ++i) {
        // The IDs never collide: thread 0 uses L0 to L24, thread 1 L100 to L124, and so on up to
        // L324. An ACK handed to the wrong sender therefore shows up as a mismatch.
        const std::string m = exampleMessage(i % 2 ? "adt_a01.hl7" : "oru_r01.hl7", id("L", t * 100 + i));
        const std::optional<std::string> ack = c.exchange(m, 10s);
        if (ack && *ack == peers::sinkAck(m)) ++accepted;
      }
    });
  }
  for (std::thread& t : busy) t.join();
  // 4 threads x 25 messages; a missing or wrong ACK is not counted and leaves the sum short.
  EXPECT_EQ(accepted.load(), 100);
  // 500 idle connections and the 4 busy ones.
  EXPECT_TRUE(relay.proc().waitForCount(" opened", 504));
  EXPECT_EQ(down.connections(), 4U);  // idle senders hold no downstream connection
}

// A downstream out of reach for many senders and messages: one line until it
// is back, each naming the sender and the message; once back, the next loss is
// said at once.
TEST(RelayLog, ARepeatedFailureIsLoggedOnceAndNamesItsPeerAndMessage) {
  tempDir tmp;
  const std::uint16_t port = freePort();
  relayProcess relay({"--to", "127.0.0.1:" + std::to_string(port), "--salt-file", saltFile(tmp.path()).string()});
  std::vector<connection> senders;
  for (int i = 0; i < 3; ++i) senders.push_back(dial(relay));
  for (int n = 0; n < 3; ++n)
    for (std::size_t i = 0; i < senders.size(); ++i) expectAck(senders[i], exampleMessage("adt_a01.hl7", id("R", n * 10 + static_cast<int>(i))), "AE");
  const std::string lost = relay.proc().waitForLine(" lost: cannot connect");
  EXPECT_EQ(lost.rfind("nimbrel-mllp: 127.0.0.1:", 0), 0U) << lost;
  EXPECT_NE(lost.find(": message R0: downstream 127.0.0.1:" + std::to_string(port) + " lost: "), std::string::npos) << lost;
  std::optional<sink> down(std::in_place, port);
  expectAck(senders[0], exampleMessage("adt_a01.hl7", "R100"), "AA");
  expectAck(senders[1], exampleMessage("adt_a01.hl7", "R101"), "AA");
  down.reset();
  expectAck(senders[2], exampleMessage("adt_a01.hl7", "R102"), "AE");
  EXPECT_TRUE(relay.proc().waitForCount(" lost: ", 2));
  const std::string out = relay.proc().output();
  EXPECT_EQ(occurrences(out, " lost: "), 2U) << out;
  EXPECT_EQ(occurrences(out, " regained"), 1U) << out;
  EXPECT_NE(out.find(": message R102: downstream"), std::string::npos) << out;
  EXPECT_NE(out.find("(and 8 more like it since the last such line)"), std::string::npos) << out;
}

TEST(RelayStop, SigtermFinishesTheMessagesInFlight) {
  tempDir tmp;
  sink down;
  // Long enough for the signal to arrive while the messages wait, and well within the relay's ACK
  // timeout of 5 s.
  down.set(sink::behaviour::slow, 500ms);
  relayProcess relay({"--to", to(down), "--salt-file", saltFile(tmp.path()).string(), "--ack-timeout", "5"});
  connection quiet = dial(relay);
  std::vector<std::thread> senders;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&, i] {
      connection c = dial(relay);
      const std::string m = exampleMessage("adt_a01.hl7", id("T", i));
      const std::optional<std::string> ack = c.exchange(m, 10s);
      if (ack && msa(*ack, 1) == "AA") ++accepted;
      // The relay closes a sender's connection once its message has been answered, without the
      // sender having to leave first.
      EXPECT_TRUE(c.closedWithin(5s));
    });
  }
  ASSERT_TRUE(down.waitFor(3, 5s));  // all three are waiting for the slow ACK
  // The three senders and the quiet connection must all be open before the signal, or the count of
  // 4 in the stopping line would not be reached.
  ASSERT_TRUE(relay.proc().waitForCount(" opened", 4));
  relay.proc().signal(SIGTERM);
  EXPECT_NE(relay.proc().waitForLine("stopping: 4 connections to finish"), "");
  // Tried after the stopping line has been seen, because a connection made before the relay
  // handles the signal could still succeed.
  EXPECT_THROW(dial(relay), std::runtime_error);  // no longer accepting
  // A connection with no message in flight has nothing to finish, so it is closed without an ACK.
  EXPECT_TRUE(quiet.closedWithin(2s));
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(accepted.load(), 3);
  EXPECT_EQ(relay.proc().wait(), 0);
  EXPECT_NE(relay.proc().output().find("nimbrel-mllp: stopped\n"), std::string::npos);
}

TEST(RelayToDir, StoresEachMessageBeforeItsAA) {
  tempDir tmp;
  const std::filesystem::path dir = tmp.path() / "spool";
  std::filesystem::create_directory(dir);
  relayProcess relay({"--to-dir", dir.string(), "--salt-file", saltFile(tmp.path()).string()});
  connection c = dial(relay);
  const std::vector<std::string> sent{exampleMessage("adt_a01.hl7", "D1"), exampleMessage("oru_r01.hl7", "D2")};
  for (const std::string& m : sent) {
    const std::optional<std::string> ack = c.exchange(m, 5s);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(msa(*ack, 1), "AA");
    EXPECT_EQ(msa(*ack, 2), peers::mshField(m, 10));
    // With no downstream, the relay writes the ACK itself. From "ADT^A01" substr(4, 3) takes
    // "A01", which gives "ACK^A01^ACK"; this relies on a message type of three letters.
    EXPECT_EQ(peers::mshField(*ack, 9), "ACK^" + peers::mshField(m, 9).substr(4, 3) + "^ACK");
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order. The names begin with a timestamp of fixed width,
  // so sorting them as text restores the order in which the messages were stored.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2U);
  const std::regex pattern(R"(\d{8}T\d{6}\.\d{6}Z-\d{10}\.hl7)");
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(std::regex_match(names[i], pattern)) << names[i];
    EXPECT_EQ(readFile(dir / names[i]), nimbrelOutput(sent[i]));
  }
  // The timestamp takes 23 characters and the dash one, so the ten-digit counter starts at index
  // 24. The second message has number 2, so counting starts at 1.
  EXPECT_EQ(names[1].substr(24), "0000000002.hl7");

  // A directory that went away: refused, and said why.
  std::filesystem::remove_all(dir);
  // Sent on the connection that served the first two messages: a storage failure is answered with
  // a negative ACK and does not end the session.
  const std::optional<std::string> ack = c.exchange(exampleMessage("adt_a01.hl7", "D3"), 5s);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(msa(*ack, 1), "AE");
  EXPECT_EQ(msa(*ack, 3), "the message could not be stored");
  EXPECT_NE(relay.proc().waitForLine("cannot create " + dir.string()), "");
}

// Only the relay's own temporary names go: a consumer's files stay.
TEST(RelayToDir, RemovesTheTemporaryFilesOfAKilledRunAtStart) {
  tempDir tmp;
  const std::filesystem::path dir = tmp.path() / "spool";
  std::filesystem::create_directory(dir);
  const std::vector<std::string> stale{".20240101T000000.000000Z-0000000001.hl7.tmp",
                                       ".20991231T235959.999999Z-9999999999.hl7.tmp"};
  const std::vector<std::string> kept{".20240101T000000.000000Z-000000001.hl7.tmp", ".notes.tmp",
                                      "20240101T000000.000000Z-0000000001.hl7", ".20240101T000000.000000Z-0000000001.hl7"};
  for (const std::string& name : stale) writeFile(dir / name, "half");
  for (const std::string& name : kept) writeFile(dir / name, "mine");
  relayProcess relay({"--to-dir", dir.string(), "--salt-file", saltFile(tmp.path()).string(), "--metrics", "127.0.0.1:0"});
  EXPECT_NE(relay.proc().output().find("removed 2 temporary files that an earlier run left in " + dir.string()),
            std::string::npos)
      << relay.proc().output();
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(readFile(dir / name), "mine") << name;
  EXPECT_EQ(scrape(metricsPort(relay))["samples"]["nimbrel_mllp_dir_stale_temporary_files_removed_total{}"], 2);
}

TEST(RelayTls, RequiresAClientCertificateFromTheCa) {
  tempDir tmp;
  const certificates certs(tmp.path());
  sink down;
  relayProcess relay({"--to", to(down), "--salt-file", saltFile(tmp.path()).string(), "--tls-cert",
                      certs.serverCert.string(), "--tls-key", certs.serverKey.string(), "--tls-client-ca",
                      certs.ca.string(), "--metrics", "127.0.0.1:0"});
  const std::string m = exampleMessage("adt_a01.hl7", "S1");
  writeFile(tmp.path() / "message", m);
  const struct {
    std::filesystem::path cert, key;
    bool accepted;
  } cases[] = {{certs.clientCert, certs.clientKey, true},
               {certs.rogueCert, certs.rogueKey, false},
               {certs.expiredCert, certs.expiredKey, false},
               {{}, {}, false}};
  for (const auto& c : cases) {
    std::vector<std::string> argv{python(), (relayTestDir() / "tls_client.py").string(), std::to_string(relay.port()),
                                  certs.ca.string(), (tmp.path() / "message").string()};
    if (!c.cert.empty()) argv.insert(argv.end(), {c.cert.string(), c.key.string()});
    child client(argv, true);
    EXPECT_EQ(client.wait(), c.accepted ? 0 : 3) << c.cert;
    if (c.accepted) {
      EXPECT_EQ(client.output(), peers::sinkAck(m));
    }
  }
  EXPECT_TRUE(relay.proc().waitForCount(" refused: TLS handshake failed", 3)) << relay.proc().output();
  EXPECT_EQ(down.received().size(), 1U);
  EXPECT_NE(relay.proc().waitForLine("opened (client certificate CN=sender)"), "") << relay.proc().output();
  const nlohmann::json j = scrape(metricsPort(relay));
  EXPECT_EQ(j["samples"]["nimbrel_mllp_tls_handshake_failures_total{reason=no_certificate}"], 1);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_tls_handshake_failures_total{reason=bad_certificate}"], 2);
  // The test certificates are good for two days.
  EXPECT_NE(relay.proc().output().find("warning: the certificate " + certs.serverCert.string() + " expires on "),
            std::string::npos);
  const double expiry = j["samples"]["nimbrel_mllp_tls_certificate_expiry_seconds{}"].get<double>();
  EXPECT_GT(expiry, static_cast<double>(std::time(nullptr) + 24 * 3600));
  EXPECT_LT(expiry, static_cast<double>(std::time(nullptr) + 3 * 24 * 3600));
}

TEST(RelayTls, WarnsOfAnExpiredCertificateAtStart) {
  tempDir tmp;
  const certificates certs(tmp.path());
  relayProcess relay({"--to", "127.0.0.1:9", "--salt-file", saltFile(tmp.path()).string(), "--tls-cert",
                      certs.expiredCert.string(), "--tls-key", certs.expiredKey.string(), "--metrics", "127.0.0.1:0"});
  EXPECT_NE(relay.proc().output().find("warning: the certificate " + certs.expiredCert.string() +
                                       " expired on 2020-01-02 00:00:00 UTC: senders will refuse it"),
            std::string::npos)
      << relay.proc().output();
  EXPECT_EQ(scrape(metricsPort(relay))["samples"]["nimbrel_mllp_tls_certificate_expiry_seconds{}"], 1577923200);
}

// openssl s_client as the sender: what it may and may not negotiate.
TEST(RelayTls, OnlyTls13AndForwardSecretAeadSuites) {
  tempDir tmp;
  const certificates certs(tmp.path());
  sink down;
  relayProcess relay({"--to", to(down), "--salt-file", saltFile(tmp.path()).string(), "--tls-cert",
                      certs.serverCert.string(), "--tls-key", certs.serverKey.string(), "--metrics", "127.0.0.1:0"});
  const struct {
    std::vector<std::string> args;
    bool connects;
  } cases[] = {
      {{"-tls1_3"}, true},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, true},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}, true},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, false},    // CBC
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA384"}, false},  // CBC
      {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(relay.port()),
                                  "-CAfile", certs.ca.string(), "-verify_return_error", "-brief"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = nimbrel::testing::runProgram(argv, "");
    EXPECT_EQ(r.status == 0, c.connects) << c.args.back() << "\n" << r.out << r.err;
  }
  const nlohmann::json j = scrape(metricsPort(relay));
  EXPECT_EQ(j["samples"]["nimbrel_mllp_tls_handshake_failures_total{reason=no_shared_cipher}"], 2);
  EXPECT_EQ(j["samples"]["nimbrel_mllp_tls_handshake_failures_total{reason=protocol_version}"], 1);
}

TEST(RelayTls, VerifiesTheDownstreamsCertificateAndAddress) {
  tempDir tmp;
  const certificates certs(tmp.path());
  const struct {
    std::filesystem::path cert, key;
    std::string code;
  } cases[] = {{certs.serverCert, certs.serverKey, "AA"}, {certs.wrongCert, certs.wrongKey, "AE"}};
  for (const auto& c : cases) {
    // Each case has its own directory, so the check for an empty one is not upset by the message
    // stored in the AA case.
    const std::filesystem::path got = tmp.path() / ("got-" + c.code);
    std::filesystem::create_directory(got);
    child down({python(), (relayTestDir() / "py_downstream.py").string(), got.string(), c.cert.string(),
                c.key.string()},
               true);
    const std::string line = down.waitForLine("port ");
    ASSERT_FALSE(line.empty()) << down.output();
    relayProcess relay({"--to", "127.0.0.1:" + line.substr(5), "--to-tls", "--to-ca", certs.ca.string(), "--salt-file",
                        saltFile(tmp.path()).string()});
    connection sender = dial(relay);
    expectAck(sender, exampleMessage("oru_r01.hl7", "V1"), c.code);
    if (c.code == "AE") {
      EXPECT_NE(relay.proc().waitForLine("lost: TLS handshake failed: certificate verify failed"), "")
          << relay.proc().output();
      // The handshake failed before anything was forwarded, so the patient data never reached the
      // unverified server.
      EXPECT_TRUE(std::filesystem::is_empty(got));
    }
  }
}

TEST(RelayStart, RefusesToStartWithOneClearLine) {
  tempDir tmp;
  const std::string salt = saltFile(tmp.path()).string();
  writeFile(tmp.path() / "blank", "\n\n");
  // The explicit length keeps the NUL and the four letters after it; without it the file would
  // hold just "se".
  writeFile(tmp.path() / "nul", std::string("se\0cret", 7));
  writeFile(tmp.path() / "bad.toml", "# site\n[feilds]\n");
  // This relay stays up for the whole test to occupy its port for the "Address already in use"
  // case. It also shows that a relay starts without reaching its downstream first.
  relayProcess running({"--to", "127.0.0.1:9", "--salt-file", salt});
  const std::string taken = "127.0.0.1:" + std::to_string(running.port());
  // Status 2 stands for a wrong command line or a rules file that cannot be read or parsed, status
  // 1 for a salt file, address, certificate or directory that cannot be used.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string line;
  } cases[] = {
      {{"--to", "127.0.0.1:9", "--salt-file", (tmp.path() / "none").string()}, 1,
       "nimbrel-mllp: cannot read the salt file " + (tmp.path() / "none").string() + ": No such file or directory"},
      {{"--to", "127.0.0.1:9", "--salt-file", (tmp.path() / "blank").string()}, 1,
       "nimbrel-mllp: the salt file " + (tmp.path() / "blank").string() + " is empty"},
      {{"--to", "127.0.0.1:9", "--salt-file", (tmp.path() / "nul").string()}, 1,
       "nimbrel-mllp: the salt file " + (tmp.path() / "nul").string() + " holds a NUL byte"},
      {{"--to", "127.0.0.1:9", "--salt-file", salt, "--listen", taken}, 1,
       "nimbrel-mllp: cannot listen on " + taken + ": Address already in use"},
      {{"--to", "127.0.0.1:9", "--salt-file", salt, "--listen", "127.0.0.1:0", "--tls-cert", salt, "--tls-key", salt}, 1,
       "nimbrel-mllp: cannot load the certificate " + salt},
      {{"--to-dir", (tmp.path() / "none").string(), "--salt-file", salt, "--listen", "127.0.0.1:0"}, 1,
       "nimbrel-mllp: cannot write to the directory " + (tmp.path() / "none").string() + ": No such file or directory"},
      {{"--to", "127.0.0.1:9"}, 2, "nimbrel-mllp: --salt-file FILE is needed"},
      {{"--to", "127.0.0.1:9", "--salt-file", salt, "--profile", "hipaa"}, 2,
       "nimbrel-mllp: unknown profile \"hipaa\" (expected safe-harbor)"},
      {{"--to", "127.0.0.1:9", "--salt-file", salt, "--rules", (tmp.path() / "bad.toml").string()}, 2,
       "nimbrel-mllp: " + (tmp.path() / "bad.toml").string() + ":2: unknown section [feilds]"},
      {{"--to", "127.0.0.1:9", "--salt-file", salt, "--rules", (tmp.path() / "none").string()}, 2,
       "nimbrel-mllp: cannot read the rules file " + (tmp.path() / "none").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{NIMBREL_MLLP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    child p(argv);
    EXPECT_EQ(p.wait(), c.status) << p.output();
    // rfind with position 0 tests for a prefix: the expected line has to come first in the output,
    // with nothing before it.
    EXPECT_EQ(p.output().rfind(c.line, 0), 0U) << p.output();
  }
}

TEST(RelayStart, WarnsAboutASaltFileOthersCanRead) {
  tempDir tmp;
  const std::filesystem::path salt = saltFile(tmp.path());
  chmod(salt.c_str(), 0644);
  relayProcess relay({"--to", "127.0.0.1:9", "--salt-file", salt.string()});
  // Reads the output without waiting, so the warning has to be there by the time the relay counts
  // as started, ahead of all other lines.
  EXPECT_EQ(relay.proc().output().rfind("nimbrel-mllp: warning: the salt file " + salt.string() +
                                            " can be read by others (mode 0644); chmod 600 it\n",
                                        0),
            0U);
}

TEST(RelayStart, StatsLines) {
  tempDir tmp;
  sink down;
  relayProcess relay({"--to", to(down), "--salt-file", saltFile(tmp.path()).string(), "--stats", "0.1"});
  connection c = dial(relay);
  expectAck(c, kShort, "AA");
  down.set(sink::behaviour::negative);
  expectAck(c, kShort, "AE");
  expectAck(c, "nothing", "AR");
  EXPECT_NE(relay.proc().waitForLine("stats: 2 messages relayed (" + std::to_string(2 * nimbrelOutput(kShort).size()) +
                                     " bytes), 1 negative ACKs, 1 negative ACKs from the downstream, 0 bytes skipped "
                                     "outside frames, 1 connections open"),
            "")
      << relay.proc().output();
}

}  // namespace
}  // namespace nimbrel::relay
