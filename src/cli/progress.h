// The report lines of a batch run on standard error, and the progress line
// that a long run keeps redrawn below them on a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace nimbrel::cli {

// Every line goes through one lock, so a redraw never lands inside a report
// line. When shown, the progress line ("12 of 300 files, 4.2 MB/s, 0:03") is
// drawn at once and then a few times a second by a timer thread; before each
// report line it is erased, and drawn again below the line in the same write.
// Not shown, the lines are written as they are and nothing else is.
class progress {
 public:
  // Shown only when standard error is a `terminal` and there is more than one job.
  progress(std::int64_t total, bool terminal);
  ~progress();
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // A job ended (done or failed) after reading `bytes` of input.
  void finished(std::uint64_t bytes);

  // Writes one whole report line, ending in a line feed, to standard error.
  void report(std::string_view line);

  // Erases the progress line for good; afterwards the caller owns standard
  // error alone. Called by the destructor too.
  void stop();

 private:
  void tick();
  std::string text() const;  // the line for the counts so far
  std::string drawn();       // the bytes that draw it, for the caller to write; lock held

  const std::int64_t total_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::uint64_t> bytes_{0};

  std::mutex m_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;  // the line is on the terminal now
  std::thread timer_;
};

}  // namespace nimbrel::cli
