// Streaming through the public interface: a sink per message, pieces of any size,
// output held back until the input has shown a message.
#include <gtest/gtest.h>

#include <nimbrel/nimbrel.hpp>

#include <random>
#include <string>
#include <vector>

#include "support/run.h"

namespace nimbrel {
namespace {

// Keeps every write apart, so tests can see where the library handed bytes over.
class recorder final : public sink {
 public:
  void write(std::string_view bytes) override { writes.emplace_back(bytes); }
  std::string all() const {
    std::string s;
    for (const std::string& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
};

// Three messages (the two examples and the first again, under other separators),
// with CR LF, LF and CR line ends, a byte-order mark and a leading blank line.
std::string feedOfMessages() {
  const auto ex = [](const char* n) { return testing::readFile(testing::sourceDir() / "examples" / n); };
  std::string adt = ex("adt_a01.hl7");
  std::string oru = ex("oru_r01.hl7");
  std::string lf = adt;
  for (char& c : lf)
    if (c == '\r') c = '\n';
  return "\r\n\xEF\xBB\xBF" + adt + oru + lf + "MSH#^~\\&#X\r\nPID#1##12345##DOE^JANE\r\n";
}

TEST(Stream, PiecesOfAnySizeGiveTheBytesOfProcess) {
  const deidentifier d({"s", true, false});
  const std::string in = feedOfMessages();
  const output whole = d.process(in);
  ASSERT_TRUE(whole.ok()) << whole.text;
  std::mt19937 rng(7);
  stream st(d);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{0}}) {
    recorder out;
    for (std::size_t at = 0; at < in.size();) {
      const std::size_t n = piece != 0 ? piece : 1 + rng() % 700;  // 0: random sizes
      ASSERT_TRUE(st.feed(std::string_view(in).substr(at, n), out).ok());
      at += n;
    }
    ASSERT_TRUE(st.finish(out).ok()) << "piece " << piece;  // the stream is reused for each round
    EXPECT_EQ(out.all(), whole.bytes) << "piece " << piece;
  }
}

// Whole messages inside a piece are run where they lie; a cut anywhere (inside
// MSH, inside the blank run before a message, right before MSH) must not show.
TEST(Stream, EveryCutIntoTwoPiecesGivesTheBytesOfProcess) {
  const deidentifier d({"s", true, false});
  stream st(d);
  for (const std::string& in : {feedOfMessages(), "PID|1||999||ROE^RICH\r \t" + feedOfMessages()}) {
    const output whole = d.process(in);
    ASSERT_TRUE(whole.ok()) << whole.text;
    for (std::size_t at = 0; at <= in.size(); ++at) {
      recorder out;
      ASSERT_TRUE(st.feed(std::string_view(in).substr(0, at), out).ok());
      ASSERT_TRUE(st.feed(std::string_view(in).substr(at), out).ok());
      ASSERT_TRUE(st.finish(out).ok());
      ASSERT_EQ(out.all(), whole.bytes) << "cut at " << at;
    }
  }
}

TEST(Stream, AMessageGoesOutOnceTheNextHasBegun) {
  const deidentifier d({"s", false, false});
  stream st(d);
  recorder out;
  ASSERT_TRUE(st.feed("MSH|^~\\&|A\rPID|1||12345\r", out).ok());
  EXPECT_TRUE(out.writes.empty());  // the message may go on
  ASSERT_TRUE(st.feed("MSH|^~\\&|B\r", out).ok());
  const std::string first = out.all();
  EXPECT_EQ(first.substr(0, 18), "MSH|^~\\&|A\rPID|1||");
  EXPECT_EQ(first.size(), 24u);
  ASSERT_TRUE(st.finish(out).ok());
  EXPECT_EQ(out.all(), first + "MSH|^~\\&|B\r");
}

TEST(Stream, NothingIsWrittenForInputWithoutAMessage) {
  const deidentifier d({"s", false, false});
  stream st(d);
  recorder out;
  // Unlisted segments and prose, at length: held back, then dropped.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(st.feed("EVN|A01|x\rZPI|1|some text\rprose\n", out).ok());
  EXPECT_EQ(st.finish(out).text, "no HL7 message found, nothing written");
  EXPECT_TRUE(out.writes.empty());
  // Held-back output goes out whole once a message turns up.
  ASSERT_TRUE(st.feed("EVN|A01\r", out).ok());
  ASSERT_TRUE(st.feed("MSH|^~\\&|A\r", out).ok());
  ASSERT_TRUE(st.finish(out).ok());
  EXPECT_EQ(out.all(), "EVN|A01\rMSH|^~\\&|A\r");
}

TEST(Stream, ProcessIntoASinkWritesMessageByMessage) {
  const deidentifier d({"s", false, false});
  const std::string in = feedOfMessages();
  recorder out;
  ASSERT_TRUE(d.process(in, out).ok());
  EXPECT_EQ(out.all(), d.process(in).bytes);
  EXPECT_GT(out.writes.size(), 4u);
  recorder none;
  EXPECT_EQ(d.process("EVN|x\r", none).text, "no HL7 message found, nothing written");
  EXPECT_TRUE(none.writes.empty());
}

}  // namespace
}  // namespace nimbrel
