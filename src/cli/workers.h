// The worker pool of a batch run: a hand-over queue, the per-file steps and
// the report lines.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/collect.h"
#include "hl7/scrubber.h"

namespace nimbrel::cli {

// A queue with no capacity: send returns only once a receiver holds the item,
// so nothing waits in the queue itself. One sender, any number of receivers.
template <typename T>
class handoff {
 public:
  void send(T item) {
    std::unique_lock lock(m_);
    slot_ = std::move(item);
    ready_.notify_one();
    taken_.wait(lock, [this] { return !slot_.has_value(); });
  }

  // Receivers still waiting, and those that come later, get nothing.
  void close() {
    std::lock_guard lock(m_);
    closed_ = true;
    ready_.notify_all();
  }

  // The next item, or nothing once the queue is closed.
  std::optional<T> receive() {
    std::unique_lock lock(m_);
    ready_.wait(lock, [this] { return slot_.has_value() || closed_; });
    if (!slot_.has_value()) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    taken_.notify_one();
    return item;
  }

 private:
  std::mutex m_;
  std::condition_variable ready_;
  std::condition_variable taken_;
  std::optional<T> slot_;
  bool closed_ = false;
};

// Fixed before the workers start and only read by them.
struct batchConfig {
  const scrubber& s;
  writeMode mode;
  bool verbose;
  mode_t umask;
  bool terminal;  // standard error is one: a long run shows its progress there
};

// Reads, processes and writes one file: "" when done, else the error text.
// `bytesRead` is the size of the input, or 0 when it could not be read.
std::string runJob(const job& j, const batchConfig& c, std::uint64_t& bytesRead);

struct tally {
  std::int64_t done = 0;
  std::int64_t failed = 0;
};

struct poolResult {
  tally counts;
  std::string err;  // a worker could not be started; no job has been handed out
};

// Runs the jobs in order on `workers` threads (at least one), writing each
// failure, and under -v each file done, to standard error as one line. On a
// terminal the progress line is erased again before this returns.
poolResult runPool(std::vector<job> jobs, std::int64_t workers, const batchConfig& c);

}  // namespace nimbrel::cli
