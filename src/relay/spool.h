// --to-dir: each de-identified message in a file of its own, on disk before the
// relay acknowledges it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fd.h"

namespace nimbrel::relay {

class spool {
 public:
  // Opens `dir`; `error()` tells whether that worked. Removes the temporary
  // files that an earlier run left there when it was killed mid-write (only
  // names of the form `store` gives them; see `staleRemoved`).
  explicit spool(std::string dir);
  spool(const spool&) = delete;
  spool& operator=(const spool&) = delete;

  // Empty when the directory is open and writable, else a one-line text.
  const std::string& error() const { return error_; }

  // Writes `bytes` to "<arrival>-<sequence>.hl7" in the directory, arrival as
  // YYYYMMDDTHHMMSS.uuuuuuZ (UTC) and the sequence a ten-digit number counting
  // the run's messages, so names sort in arrival order and never clash; `name`
  // receives the file's name. The bytes go to a hidden temporary file beside it
  // that is renamed into place with durability::synced, so after a crash the
  // file is either whole or absent. Returns "" when stored, else the error text,
  // leaving no file behind. Safe to call from several threads.
  std::string store(std::string_view bytes, std::chrono::system_clock::time_point arrival, std::string& name);

  // Whether files can be created in the directory now (it still exists and
  // may be written).
  bool writable() const;

  // Temporary files of an earlier run removed at start.
  std::uint64_t staleRemoved() const { return staleRemoved_; }

  // Flushes to disk (of a file or of the directory) that failed so far.
  std::uint64_t flushFailures() const { return flushFailures_.load(std::memory_order_relaxed); }

 private:
  std::string dir_;
  uniqueFd fd_;
  std::string error_;
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::uint64_t> flushFailures_{0};
  std::uint64_t staleRemoved_ = 0;
};

}  // namespace nimbrel::relay
