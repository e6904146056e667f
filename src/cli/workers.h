// The worker pool of a batch run: a hand-over queue, the per-file steps and
// the report lines.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/atomicwrite.h"
#include "cli/collect.h"
#include "nimbrel/nimbrel.hpp"

namespace nimbrel::cli {

class runCounts;

// The job list as the workers take it: each job exactly once, and a worker
// takes its next job only when it is free, so at most one file per worker is
// in memory. A worker claims a run of consecutive jobs at a time and works
// through it in list order; with one worker that is the whole list in order.
// Runs keep concurrent workers out of each other's directories (creating and
// renaming files in one directory serialises on its lock) and cost one atomic
// exchange per run, where a rendezvous per job cost more than copying a file.
// Each run is a share of the jobs left, so the last ones are short.
class jobList {
 public:
  jobList(const std::vector<job>& jobs, std::size_t workers);

  // One worker's place in its current run.
  struct cursor {
    std::size_t at = 0;
    std::size_t end = 0;
  };
  // The worker's next job, or nullptr when every job has been taken.
  const job* next(cursor& c);

 private:
  const std::vector<job>& jobs_;
  const std::size_t workers_;
  std::atomic<std::size_t> next_{0};
};

// Fixed before the workers start and only read by them.
struct batchConfig {
  const deidentifier& d;
  writeMode mode;
  bool verbose;
  bool terminal;  // standard error is one: a long run shows its progress there
  bool dryRun = false;               // read and de-identify, write nothing
  runCounts* counts = nullptr;       // with -report: where the workers' counts go at the end
  std::string_view outDir = {};      // the output tree's root, below which no link is followed
};

// The files of a batch run that were done and that failed.
struct batchCounts {
  std::int64_t done = 0;
  std::int64_t failed = 0;
};

struct poolResult {
  batchCounts counts;
  std::string err;  // a worker could not be started; no job has been handed out
};

// Begins the result of job `j` where `mode` sends it, through `w`; `st` is the
// status of the input as read. Returns the error text, or "".
std::string beginResult(const job& j, const struct stat& st, std::size_t sizeHint, writeMode mode,
                        resultWriter& w);

// Puts the result `bytes` of job `j` where `mode` sends it, through `w`, so no
// partial file is ever visible; `st` is the status of the input as read.
// Returns the error text, or "".
std::string writeResult(const job& j, const struct stat& st, std::string_view bytes, writeMode mode,
                        resultWriter& w);

// Runs the jobs in order on `workers` threads (at least one), writing each
// failure, and under -v each file done, to standard error as one line. On a
// terminal the progress line is erased again before this returns.
poolResult runPool(std::vector<job> jobs, std::int64_t workers, const batchConfig& c);

}  // namespace nimbrel::cli
