/*
 * Checks that a jobList shared by several workers hands out its jobs without loss or repeat, each
 * worker keeping its place in a cursor of its own. Every job carries its index as its input name,
 * so a test can tell from a job where it stood in the list.
 */
#include "cli/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nimbrel::cli {
namespace {

std::vector<job> numbered(int n) {
  std::vector<job> jobs;
  for (int k = 0; k < n; ++k) jobs.push_back({std::to_string(k), ""});
  return jobs;
}

TEST(JobList, EveryJobIsTakenByExactlyOneWorker) {
  constexpr int kJobs = 5000, kWorkers = 16;
  const std::vector<job> jobs = numbered(kJobs);
  jobList list(jobs, kWorkers);
  // Counters are atomic because a job handed out twice could be counted by two threads at once;
  // they are read after the joins.
  std::vector<std::atomic<int>> seen(kJobs);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      jobList::cursor c;
      int last = -1;
      while (const job* j = list.next(c)) {
        const int k = std::stoi(j->in);
        EXPECT_GT(k, last);  // each worker goes forward through the list
        last = k;
        seen[static_cast<std::size_t>(k)]++;
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (int k = 0; k < kJobs; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(k)], 1) << k;
}

TEST(JobList, OneWorkerTakesTheListInOrder) {
  for (int n : {0, 1, 7, 100}) {
    const std::vector<job> jobs = numbered(n);
    jobList list(jobs, 1);
    jobList::cursor c;
    int k = 0;
    while (const job* j = list.next(c)) EXPECT_EQ(j->in, std::to_string(k++));
    EXPECT_EQ(k, n);
    EXPECT_EQ(list.next(c), nullptr);  // done stays done
  }
}

TEST(JobList, MoreWorkersThanJobs) {
  const std::vector<job> jobs = numbered(3);
  jobList list(jobs, 1000);
  // Three cursors use up the three jobs, so the fourth gets null on its very first call.
  jobList::cursor a, b, c, d;
  EXPECT_NE(list.next(a), nullptr);
  EXPECT_NE(list.next(b), nullptr);
  EXPECT_NE(list.next(c), nullptr);
  EXPECT_EQ(list.next(d), nullptr);
}

}  // namespace
}  // namespace nimbrel::cli
