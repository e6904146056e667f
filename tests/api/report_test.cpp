// The library's report: counting never changes a byte, counts are exact, and one
// report takes the counts of many threads at once.
#include <gtest/gtest.h>

#include <nimbrel/nimbrel.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/corpus.h"
#include "support/run.h"
#include "support/sample_corpus.h"

namespace nimbrel {
namespace {

// Five segments. PID-3 holds two identifiers and a null repetition, and the note repeats the
// patient's name, the first identifier and the order number, so the free-text scan has four known
// values to find.
constexpr std::string_view kCountedMessage =
    "MSH|^~\\&|A|B|||20240101||ADT^A01|1|P|2.5\r"
    "PID|1||111111^^^H~222222^^^H~\"\"||DOE^JANE||19800101|F\r"
    "ORC|NW|ORD9\r"
    "ZPI|1|x\r"
    "NTE|1||Jane Doe, see 111111 and ORD9.\r";

// A missing row is a non-fatal failure and gives a default field, so the caller's remaining checks
// still run.
report::field rowOf(const report& r, std::string_view name) {
  for (const report::field& f : r.fields())
    if (f.name == name) return f;
  ADD_FAILURE() << name << " is not in the report";
  return {};
}

class sinkToString final : public sink {
 public:
  void write(std::string_view b) override { s.append(b); }
  std::string s;
};

TEST(LibraryReport, CountingChangesNoByte) {
  std::vector<std::string> inputs;
  for (const auto& f : testing::sampleCorpus()) inputs.push_back(f.bytes);
  if (testing::realCorpus().present()) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(testing::corpusDir()))
      if (e.is_regular_file()) inputs.push_back(testing::readFile(e.path()));
  }
  for (int flags = 0; flags < 8; ++flags) {
    const deidentifier d({.salt = "s", .providers = (flags & 1) != 0, .keepAcc = (flags & 2) != 0,
                          .allFields = (flags & 4) != 0});
    report r;
    for (const std::string& in : inputs) {
      const output plain = d.process(in);
      const output counted = d.process(in, r);
      ASSERT_EQ(counted.bytes, plain.bytes) << "flags " << flags;
      ASSERT_EQ(counted.kind, plain.kind);
      ASSERT_EQ(counted.text, plain.text);
    }
    EXPECT_EQ(r.sum().bytesIn, [&] {
      std::uint64_t n = 0;
      for (const std::string& in : inputs) n += in.size();
      return n;
    }());
  }
}

TEST(LibraryReport, CountsWhatOneMessageHeld) {
  const deidentifier d({.salt = "s", .allFields = true});
  report r;
  const output out = d.process(kCountedMessage, r);
  ASSERT_TRUE(out.ok());
  const report::field pid3 = rowOf(r, "PID-3");
  EXPECT_EQ(pid3.kind, "id");
  EXPECT_EQ(pid3.seen, 1u);
  // The field occurs once in the message but holds two values, so seen is 1 while repetitions and
  // changed are 2.
  EXPECT_EQ(pid3.repetitions, 2u);  // the null repetition is no value
  EXPECT_EQ(pid3.changed, 2u);
  const report::field orc2 = rowOf(r, "ORC-2");
  EXPECT_EQ(orc2.kind, "order");
  EXPECT_EQ(orc2.changed, 1u);
  const report::field nte3 = rowOf(r, "NTE-3");
  EXPECT_EQ(nte3.kind, "free-text");
  EXPECT_EQ(nte3.scanned, 1u);
  EXPECT_EQ(nte3.replaced, 4u);  // Jane, Doe, 111111, ORD9
  EXPECT_EQ(rowOf(r, "ZPI-2").kind, "");
  EXPECT_EQ(rowOf(r, "MSH-9").seen, 1u);
  const report::totals t = r.sum();
  EXPECT_EQ(t.messages, 1u);
  EXPECT_EQ(t.segments, 5u);
  EXPECT_EQ(t.bytesIn, kCountedMessage.size());
  EXPECT_EQ(t.bytesOut, out.bytes.size());
  EXPECT_EQ(t.textReplaced, 4u);

  // Kept by the settings: counted, not changed.
  report kept;
  ASSERT_TRUE(deidentifier({.salt = "s", .keepAcc = true}).process(kCountedMessage, kept).ok());
  EXPECT_TRUE(rowOf(kept, "ORC-2").kept);
  EXPECT_EQ(rowOf(kept, "ORC-2").repetitions, 1u);
  EXPECT_EQ(rowOf(kept, "ORC-2").changed, 0u);

  // A failed call still counts what it read.
  report failed;
  EXPECT_FALSE(d.process("no message\r", failed).ok());
  // Ten characters and the carriage return make 11 bytes.
  EXPECT_EQ(failed.sum().bytesIn, 11u);
  EXPECT_EQ(failed.sum().messages, 0u);
}

TEST(LibraryReport, AStreamCountsWhatProcessCounts) {
  const deidentifier d({.salt = "s"});
  std::string input;
  for (const auto& f : testing::sampleCorpus()) {
    if (f.name.starts_with("mixed/")) input.append(f.bytes);
  }
  report whole, pieces;
  const output out = d.process(input, whole);
  ASSERT_TRUE(out.ok());
  sinkToString s;
  stream st(d, pieces);
  for (std::size_t at = 0; at < input.size(); at += 4093)
    ASSERT_TRUE(st.feed(std::string_view(input).substr(at, 4093), s).ok());
  ASSERT_TRUE(st.finish(s).ok());
  EXPECT_EQ(s.s, out.bytes);
  const report::totals a = whole.sum(), b = pieces.sum();
  EXPECT_EQ(a.messages, b.messages);
  EXPECT_EQ(a.segments, b.segments);
  EXPECT_EQ(a.bytesIn, b.bytesIn);
  EXPECT_EQ(a.bytesOut, b.bytesOut);
  EXPECT_EQ(a.textReplaced, b.textReplaced);
  const auto fa = whole.fields(), fb = pieces.fields();
  ASSERT_EQ(fa.size(), fb.size());
  for (std::size_t i = 0; i < fa.size(); ++i) {
    EXPECT_EQ(fa[i].name, fb[i].name);
    EXPECT_EQ(fa[i].seen, fb[i].seen) << fa[i].name;
    EXPECT_EQ(fa[i].changed, fb[i].changed) << fa[i].name;
    EXPECT_EQ(fa[i].replaced, fb[i].replaced) << fa[i].name;
  }
}

// Eight threads fill one report while another merges reports into it and reads it.
TEST(LibraryReport, ManyThreadsFillAndMergeOneReport) {
  const deidentifier d({.salt = "s"});
  report one;
  ASSERT_TRUE(d.process(kCountedMessage, one).ok());
  const report::totals single = one.sum();

  constexpr int kThreads = 8, kCalls = 50, kMerges = 20;
  report shared;
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(d.process(kCountedMessage, shared).ok());
    });
  }
  pool.emplace_back([&] {
    for (int i = 0; i < kMerges; ++i) {
      shared.merge(one);
      EXPECT_FALSE(shared.fields().empty());
    }
  });
  for (std::thread& t : pool) t.join();
  const std::uint64_t n = kThreads * kCalls + kMerges;
  const report::totals all = shared.sum();
  EXPECT_EQ(all.messages, n * single.messages);
  EXPECT_EQ(all.bytesOut, n * single.bytesOut);
  EXPECT_EQ(all.textReplaced, n * single.textReplaced);
  EXPECT_EQ(rowOf(shared, "PID-3").changed, n * 2);

  shared.merge(shared);  // into itself: doubles, never deadlocks
  EXPECT_EQ(shared.sum().messages, 2 * n * single.messages);
}

// The library's part of the document: the rules, then the counts, in the order
// that -report writes them, and no value of the message nor the salt.
TEST(LibraryReport, JsonHoldsTheRulesAndTheCounts) {
  const deidentifier d({.salt = "s", .keepAcc = true});
  report r;
  ASSERT_TRUE(d.process(kCountedMessage, r).ok());
  const std::string j = r.json(d);
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(j);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rules", "messages", "segments", "bytes", "segment_counts", "fields",
                                            "free_text", "identifiers", "unlisted"}));
  EXPECT_EQ(doc["rules"]["keep_acc"], true);
  EXPECT_EQ(doc["messages"], r.sum().messages);
  EXPECT_EQ(doc["bytes"]["out"], r.sum().bytesOut);
  EXPECT_EQ(j.find("DOE"), std::string::npos);
  EXPECT_EQ(j.find("\"s\""), std::string::npos);  // the salt
}

// Under the profile free text is searched for patterns before recorded values:
// each pattern replaced counts under its category, each name found under its
// detector's, each recorded value once.
TEST(LibraryReport, FreeTextCountsEachPatternAndEachRecordedValue) {
  const deidentifier d({.salt = "s", .profile = "safe-harbor"});
  ASSERT_TRUE(d.check().ok()) << d.check().text;
  constexpr std::string_view in =
      "MSH|^~\\&|A|B|||20240101||ORU^R01|1|P|2.5\r"
      "PID|1||111111^^^H||DOE^JANE||19800101|F\r"
      "NTE|1||Call 937-555-1234 on 03/14/2024 or mail jj@example.org\r"
      "NTE|2||Seen by Doe today\r"
      "NTE|3||Mr. Ly called; sister Maria Gonzales visited\r";
  report r;
  const output out = d.process(in, r);
  ASSERT_TRUE(out.ok()) << out.text;
  ASSERT_EQ(out.bytes.find("937-555-1234"), std::string::npos) << out.bytes;
  const nlohmann::json j = nlohmann::json::parse(r.json(d));
  const nlohmann::json& text = j["free_text"];
  EXPECT_EQ(text["fields_scanned"], 3);
  EXPECT_EQ(text["values_replaced"], 1) << text;
  EXPECT_EQ(text["patterns"],
            nlohmann::json({{"date", 1}, {"phone", 1}, {"ssn", 0}, {"email", 1}, {"url", 0}, {"ipv4", 0}, {"age", 0},
                            {"birth-date", 0}, {"address", 0}, {"zip", 0}, {"gps", 0}, {"ipv6", 0}, {"mrn", 0},
                            {"health-plan", 0}, {"account", 0}, {"license", 0}, {"vehicle", 0}, {"device", 0},
                            {"attachment", 0}, {"other-id", 0}, {"name-title", 1}, {"name-relation", 2},
                            {"given-name", 0}, {"name-beside-recorded", 0}}))
      << text;
  EXPECT_EQ(j["fields"]["NTE-3"]["replaced"], 1);
  // The same text without the profile: no pattern is looked for, none counted.
  const deidentifier builtIn({.salt = "s"});
  report plain;
  ASSERT_TRUE(builtIn.process(in, plain).ok());
  EXPECT_EQ(nlohmann::json::parse(plain.json(builtIn))["free_text"]["patterns"], nlohmann::json::object());
}

// An attachment in OBX-5, typed ED by OBX-2, counts as a repetition treated and
// changed of its field, or unchanged where the rules keep attachments.
TEST(LibraryReport, AttachmentsCountInTheirField) {
  constexpr std::string_view in =
      "MSH|^~\\&|A|B|||20240101||ORU^R01|1|P|2.5\r"
      "PID|1||111111^^^H||DOE^JANE||19800101|F\r"
      "OBX|1|ED|PDF||LAB^AP^PDF^Base64^JVBERi0xLjQK||||||F\r"
      "OBX|2|TX|NOTE||stable||||||F\r";
  for (const bool keep : {false, true}) {
    const deidentifier d({.salt = "s", .profile = "safe-harbor", .rules = keep ? "[attachments]\nmode = \"keep\"\n" : ""});
    report r;
    const output out = d.process(in, r);
    ASSERT_TRUE(out.ok()) << out.text;
    const nlohmann::json j = nlohmann::json::parse(r.json(d));
    EXPECT_EQ(j["rules"]["attachments"], keep ? "keep" : "remove");
    const nlohmann::json& obx5 = j["fields"]["OBX-5"];
    EXPECT_EQ(obx5["kind"], "free-text");
    EXPECT_EQ(obx5["repetitions"], 1) << obx5;
    EXPECT_EQ(obx5["changed"], keep ? 0 : 1) << obx5;
    EXPECT_EQ(obx5["scanned"], 1) << "the TX value is free text" << obx5;
    EXPECT_EQ(out.bytes.find("JVBERi0x") == std::string::npos, !keep);
  }
}

}  // namespace
}  // namespace nimbrel
