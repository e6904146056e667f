// The -report file: the library's counts of the run, with what the command line
// knows around them (its options, times, the error that ended it), written once
// when the run ends, however it ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "nimbrel/nimbrel.hpp"

namespace nimbrel::cli {

// Why the report at `path`, written when the run ends, would replace the file
// that standard input was read from (`readsStdin`) or that standard output was
// written to (`writesStdout`); "" when it replaces neither.
std::string reportOverStreams(const std::string& path, bool readsStdin, bool writesStdout);

class runReport {
 public:
  // Starts the clock. `saltOrigin`: "given" (-salt), "file" (-salt-file) or
  // "random" (drawn for the run).
  runReport(const options& o, std::string_view saltOrigin);

  // Where the run's counts go; null without -report, so nothing is counted.
  nimbrel::report* counts() { return enabled_ ? &counts_ : nullptr; }

  // Writes the report over its file (atomically: the file holds the old report
  // or the new one, never a part), with `error` the text of a fatal error or "".
  // Returns "" or the error text. Without -report, writes nothing.
  std::string write(const deidentifier& d, std::string_view error);

  // The options as the report shows them: a JSON object, the salt's presence only.
  static std::string optionsJson(const options& o, std::string_view saltOrigin);

 private:
  bool enabled_;
  std::string path_;
  std::string options_;
  bool dryRun_;
  std::string started_;
  nimbrel::report counts_;
};

// The time now as "2026-12-19T10:15:00Z".
std::string utcNow();

}  // namespace nimbrel::cli
