// The embedding interface: the same bytes as the command line, errors as values,
// and one object shared by many threads.
#include <gtest/gtest.h>

#include <nimbrel/nimbrel.hpp>

#include <optional>
#include <string>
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
      // Each setting is translated into its command-line flag, and the closing "-" makes the
      // binary read the message from standard input.
      std::vector<std::string> args{"-salt", c.salt};
      if (c.providers) args.push_back("-providers");
      if (c.keepAcc) args.push_back("-keep-acc");
      args.push_back("-");
      const testing::runResult cli = testing::runNimbrel(args, in);
      ASSERT_EQ(cli.status, 0) << cli.err;
      const output out = deidentifier({c.salt, c.providers, c.keepAcc}).process(in);
      ASSERT_TRUE(out.ok()) << out.error;
      EXPECT_EQ(out.bytes, cli.out) << file << " with " << ::testing::PrintToString(args);
    }
  }
}

// Checks kind, text and bytes together: a refused call leaves no partial output, and a successful
// one leaves kind at none and the text empty.
TEST(Api, ErrorsAreValues) {
  const output empty = deidentifier({"s"}).process("");
  EXPECT_FALSE(empty.ok());
  EXPECT_EQ(empty.kind, errorKind::noMessage);
  EXPECT_EQ(empty.error, "no HL7 message found, nothing written");
  EXPECT_EQ(empty.bytes, "");

  const output unsalted = deidentifier({}).process(example("adt_a01.hl7"));
  EXPECT_FALSE(unsalted.ok());
  EXPECT_EQ(unsalted.kind, errorKind::noSalt);
  EXPECT_EQ(unsalted.error, "no salt: settings.salt is empty");
  EXPECT_EQ(unsalted.bytes, "");

  const output done = deidentifier({"s"}).process(example("adt_a01.hl7"));
  EXPECT_EQ(done.kind, errorKind::none);
  EXPECT_EQ(done.error, "");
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
