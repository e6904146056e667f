/*
 * Turns the command line into jobs, refuses a report path that clashes with the run, hands the
 * jobs to the worker pool and reduces the counts to an exit status. A stage that fails says why on
 * standard error and returns 1 before the next begins. The report check has to sit between
 * collecting and running, because it reads the job list that the pool then takes over.
 */
#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "cli/collect.h"
#include "cli/fatal.h"
#include "cli/runreport.h"
#include "cli/workers.h"

namespace nimbrel::cli {

int runBatch(const options& opts, const deidentifier& d, report* counts, std::string* stopped, bool* reportRefused) {
  const writeMode mode = modeFor(opts.o, opts.i);
  collection c = collectJobs(opts.args, opts.o, extSet::parse(opts.ext), mode, counts);
  if (!c.err.empty()) {
    say(c.err);
    if (stopped != nullptr) *stopped = c.err;
    return 1;
  }
  if (!opts.report.empty()) {
    std::string clash = reportClash(c.jobs, mode, opts.dryRun, opts.report);
    if (clash.empty()) clash = reportOverStreams(opts.report, false, mode == writeMode::toStdout && !opts.dryRun);
    if (!clash.empty()) {
      say(clash);
      if (reportRefused != nullptr) *reportRefused = true;
      return 1;
    }
  }

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const poolResult r = runPool(std::move(c.jobs), opts.j, {d, mode, opts.v, terminal, opts.dryRun, counts});
  if (!r.err.empty()) {
    say(r.err);
    if (stopped != nullptr) *stopped = r.err;
    return 1;
  }

  // Failed files do not stop the summary: 3 done and 1 failed gives "3 files ok, 1 errors" and
  // status 1.
  say(std::to_string(r.counts.done) + " files ok, " + std::to_string(r.counts.failed) + " errors" +
      (opts.dryRun ? " (dry run: nothing written)" : ""));
  return r.counts.failed > 0 ? 1 : 0;
}

}  // namespace nimbrel::cli
