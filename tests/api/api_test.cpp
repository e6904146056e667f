// The embedding interface: the same bytes as the command line, errors as values,
// and one object shared by many threads.
#include <gtest/gtest.h>

#include <nimbrel/nimbrel.hpp>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "support/run.h"

namespace nimbrel {
namespace {

std::string example(const char* name) { return testing::readFile(testing::sourceDir() / "examples" / name); }

// The cases and the settings below are filled by position, so the order salt, providers, keepAcc
// matters.
struct flagCase {
  const char* salt;
  bool providers;
  bool keepAcc;
};

TEST(Api, GivesTheBytesOfTheCommandLine) {
  constexpr flagCase cases[] = {
      {"s", false, false}, {"other salt", false, false}, {"s", true, false}, {"s", false, true}, {"s", true, true},
  };
  for (const char* file : {"adt_a01.hl7", "oru_r01.hl7"}) {
    const std::string in = example(file);
    for (const flagCase& c : cases) {
      std::vector<std::string> args{"-salt", c.salt};
      if (c.providers) args.push_back("-providers");
      if (c.keepAcc) args.push_back("-keep-acc");
      args.push_back("-");
      const testing::runResult cli = testing::runNimbrel(args, in);
      ASSERT_EQ(cli.status, 0) << cli.err;
      const output out = deidentifier({c.salt, c.providers, c.keepAcc}).process(in);
      ASSERT_TRUE(out.ok()) << out.text;
      EXPECT_EQ(out.bytes, cli.out) << file << " with " << ::testing::PrintToString(args);
    }
  }
}

// What a sink does with the bytes handed to it. The library catches what a
// sink throws, though a sink must not: that is how a test reaches the failures
// of memory and of anything else midway.
enum class sinkDoes { keep, runOutOfMemory, fail };

class testSink final : public sink {
 public:
  explicit testSink(sinkDoes d) : does_(d) {}
  void write(std::string_view bytes) override {
    if (does_ == sinkDoes::runOutOfMemory) throw std::bad_alloc();
    if (does_ == sinkDoes::fail) throw std::runtime_error("the sink broke");
    got.append(bytes);
  }
  std::string got;

 private:
  sinkDoes does_;
};

struct statusCase {
  const char* name;
  settings set;
  std::string_view input;
  sinkDoes does;
  errorKind kind;
  std::string_view text;
};

// Every form of call, and the status it returned; `written` is what reached the
// caller: the output's bytes or the sink's.
struct callResult {
  status got;
  std::string written;
};
using callForm = callResult (*)(const deidentifier&, const statusCase&);

callResult intoString(const deidentifier& d, const statusCase& c) {
  output o = d.process(c.input);
  return {std::move(o), std::move(o.bytes)};
}
callResult intoStringCounted(const deidentifier& d, const statusCase& c) {
  report r;
  output o = d.process(c.input, r);
  return {std::move(o), std::move(o.bytes)};
}
callResult intoSink(const deidentifier& d, const statusCase& c) {
  testSink s(c.does);
  status got = d.process(c.input, s);
  return {std::move(got), std::move(s.got)};
}
callResult intoSinkCounted(const deidentifier& d, const statusCase& c) {
  testSink s(c.does);
  report r;
  status got = d.process(c.input, s, r);
  return {std::move(got), std::move(s.got)};
}
// A stream's `feed` returns ok or the call's failure; `finish` returns the failure either way.
callResult streamed(stream& st, const statusCase& c) {
  testSink s(c.does);
  const status fed = st.feed(c.input, s);
  status got = st.finish(s);
  if (!fed.ok() && (fed.kind != got.kind || fed.text != got.text)) ADD_FAILURE() << "feed: " << fed.text;
  return {std::move(got), std::move(s.got)};
}
callResult throughStream(const deidentifier& d, const statusCase& c) {
  stream st(d);
  return streamed(st, c);
}
callResult throughStreamCounted(const deidentifier& d, const statusCase& c) {
  report r;
  stream st(d, r);
  return streamed(st, c);
}

TEST(Api, EveryCallFormReturnsTheStatusOfEachKind) {
  constexpr std::string_view kMessage = "MSH|^~\\&|A\rPID|1||12345||DOE^JANE\r";
  constexpr std::string_view kNoSalt = "no salt: settings.salt is empty";
  constexpr std::string_view kHipaa = "unknown profile \"hipaa\" (expected safe-harbor)";
  const statusCase cases[] = {
      {"done", {.salt = "s"}, kMessage, sinkDoes::keep, errorKind::none, ""},
      {"no salt", {}, kMessage, sinkDoes::keep, errorKind::noSalt, kNoSalt},
      {"bad rules", {.salt = "s", .profile = "hipaa"}, kMessage, sinkDoes::keep, errorKind::badRules, kHipaa},
      {"bad rules before no salt", {.salt = "", .profile = "hipaa"}, kMessage, sinkDoes::keep, errorKind::badRules, kHipaa},
      {"a rules file's line", {.salt = "s", .rules = "[fields]\n\"MSH-3\" = \"id\"\n", .rulesName = "site.toml"},
       kMessage, sinkDoes::keep, errorKind::badRules,
       "site.toml:2: MSH-3: MSH fields are never rewritten; MSH-7 alone may be \"date\" or \"keep\""},
      {"empty input", {.salt = "s"}, "", sinkDoes::keep, errorKind::noMessage, "no HL7 message found, nothing written"},
      {"no message", {.salt = "s"}, "EVN|x\r", sinkDoes::keep, errorKind::noMessage,
       "no HL7 message found, nothing written"},
      {"memory runs out", {.salt = "s"}, kMessage, sinkDoes::runOutOfMemory, errorKind::outOfMemory, "out of memory"},
      {"anything else", {.salt = "s"}, kMessage, sinkDoes::fail, errorKind::internal, "the sink broke"},
  };
  const std::pair<const char*, callForm> forms[] = {
      {"process", intoString},           {"process with a report", intoStringCounted},
      {"process into a sink", intoSink}, {"process into a sink with a report", intoSinkCounted},
      {"stream", throughStream},         {"stream with a report", throughStreamCounted},
  };
  for (const statusCase& c : cases) {
    const deidentifier d(c.set);
    // Only a deidentifier refused for its settings fails `check`, with the same status.
    const bool refused = c.kind == errorKind::noSalt || c.kind == errorKind::badRules;
    EXPECT_EQ(d.check().kind, refused ? c.kind : errorKind::none) << c.name;
    EXPECT_EQ(d.check().text, refused ? c.text : "") << c.name;
    const std::string want = deidentifier({.salt = "s"}).process(kMessage).bytes;
    for (const auto& [form, call] : forms) {
      // The string forms own their sink; they cannot be made to fail midway.
      const bool midway = c.does != sinkDoes::keep;
      if (midway && (call == intoString || call == intoStringCounted)) continue;
      const callResult r = call(d, c);
      EXPECT_EQ(r.got.kind, c.kind) << c.name << ", " << form;
      EXPECT_EQ(r.got.text, c.text) << c.name << ", " << form;
      EXPECT_EQ(r.got.ok(), c.kind == errorKind::none) << c.name << ", " << form;
      EXPECT_EQ(r.written, r.got.ok() ? want : "") << c.name << ", " << form << ": nothing is written on a failure";
    }
  }
}

TEST(Api, CopiesShareTheSettings) {
  const std::string in = example("oru_r01.hl7");
  std::optional<deidentifier> original(deidentifier({"s", true, false}));
  const std::string want = original->process(in).bytes;
  const deidentifier copy = *original;
  // Destroys the first object before the copy is used, so the copy must keep its settings alive by
  // itself.
  original.reset();
  EXPECT_EQ(copy.process(in).bytes, want);
}

TEST(Api, ConcurrentCallsOnOneObjectAgree) {
  const deidentifier d({"s", true, false});
  const std::string inputs[] = {example("adt_a01.hl7"), example("oru_r01.hl7")};
  // The expected bytes are computed on this thread before the others start, so they are only read
  // from then on.
  const std::string want[] = {d.process(inputs[0]).bytes, d.process(inputs[1]).bytes};
  constexpr int kThreads = 8;
  // One slot per thread: each thread writes its own element, so the counters need no lock.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Even and odd threads start on different inputs and swap on each round, so both messages
        // are likely to be in work at the same time on the shared object.
        const int k = (t + i) % 2;
        if (d.process(inputs[k]).bytes != want[k]) ++mismatches[t];
      }
    });
  }
  // Joining comes first, because the counters may be read only after their writers have ended.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace nimbrel
