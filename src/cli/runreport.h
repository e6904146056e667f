// The -report file: the library's counts of the messages, with what the command
// line knows around them (its options, times, the files it read, wrote and
// failed, the error that ended it), written once when the run ends, however it
// ends.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "nimbrel/nimbrel.hpp"

namespace nimbrel::cli {

// Why the report at `path`, written when the run ends, would replace the file
// that standard input was read from (`readsStdin`) or that standard output was
// written to (`writesStdout`); "" when it replaces neither.
std::string reportOverStreams(const std::string& path, bool readsStdin, bool writesStdout);

// What a run did with files: the report's "files" section. For one thread: a
// worker keeps its own and adds it to the run's (`runCounts`) at the end.
struct fileCounts {
  std::uint64_t read = 0;
  std::uint64_t written = 0;  // in a dry run: the files the real run would have written
  std::uint64_t failed = 0;
  std::vector<std::pair<std::string, std::string>> failures;  // path and error, as the ERR line gives them
  std::map<std::string, std::uint64_t> skippedByExtension;    // by extension; "" for none
  std::vector<std::string> unreadableDirs;                    // directories a walk could not open or read

  // Counts file `path` as failed with `error`.
  void fail(std::string_view path, std::string_view error);
  // Adds every count of `other`.
  void add(const fileCounts& other);
};

// Where a run's counts go: the library's of the messages and the files'. Any
// number of threads may add to it at once.
class runCounts {
 public:
  // The messages' counts, for `deidentifier::process` and `stream`.
  nimbrel::report& messages() { return messages_; }

  // Adds `f` under the lock.
  void addFiles(const fileCounts& f);
  // A copy of the files' counts so far.
  fileCounts files() const;

 private:
  nimbrel::report messages_;
  mutable std::mutex m_;  // guards files_
  fileCounts files_;
};

class runReport {
 public:
  // Starts the clock. `saltOrigin`: "given" (-salt), "file" (-salt-file) or
  // "random" (drawn for the run).
  runReport(const options& o, std::string_view saltOrigin);

  // Where the run's counts go; null without -report, so nothing is counted.
  runCounts* counts() { return enabled_ ? &counts_ : nullptr; }

  // Writes the report over its file (atomically: the file holds the old report
  // or the new one, never a part), with `error` the text of a fatal error or "".
  // Returns "" or the error text. Without -report, writes nothing.
  std::string write(const deidentifier& d, std::string_view error);

 private:
  bool enabled_;
  options opts_;
  std::string saltOrigin_;
  std::string started_;
  runCounts counts_;
};

// The -report document (UTF-8 JSON text ending in a line feed) of a run with
// options `o`, begun at `started`, around `library` (the text of
// report::json): its files' counts `files` and `error`, the text of a fatal
// error or "". One home for the document, for the command line and for
// nimbrel.dask, which gathers the counts from its workers.
std::string reportDocument(const options& o, std::string_view saltOrigin, std::string_view started,
                           const fileCounts& files, std::string_view library, std::string_view error);

// The time now as "2026-12-19T10:15:00Z".
std::string utcNow();

}  // namespace nimbrel::cli
