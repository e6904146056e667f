#include "cli/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nimbrel::cli {
namespace {

TEST(Handoff, EveryItemReachesExactlyOneReceiverAndIdleOnesEnd) {
  handoff<int> q;
  constexpr int kItems = 2000, kReceivers = 16;
  std::vector<std::atomic<int>> seen(kItems);
  std::atomic<int> ended{0};
  std::vector<std::thread> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.emplace_back([&] {
      while (std::optional<int> item = q.receive()) seen[static_cast<std::size_t>(*item)]++;
      ended++;
    });
  }
  for (int k = 0; k < kItems; ++k) q.send(k);
  q.close();
  for (std::thread& t : receivers) t.join();
  EXPECT_EQ(ended, kReceivers);
  for (int k = 0; k < kItems; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(k)], 1) << k;
  EXPECT_FALSE(q.receive().has_value());  // closed stays closed
}

TEST(Handoff, SendReturnsOnlyOnceAReceiverHoldsTheItem) {
  handoff<int> q;
  std::optional<int> got;
  std::thread receiver([&] { got = q.receive(); });
  q.send(7);
  // Nothing is left behind in the queue for a later receiver.
  q.close();
  EXPECT_FALSE(q.receive().has_value());
  receiver.join();
  EXPECT_EQ(got, std::optional<int>(7));
}

}  // namespace
}  // namespace nimbrel::cli
