// The batch run: collect the jobs, refuse a report that would replace a file of
// the run, run the pool, sum up.
#include "cli/batch.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "cli/collect.h"
#include "cli/fatal.h"

namespace nimbrel::cli {
namespace {

// Why the -report file would replace a file the run reads or writes; "" when it replaces none.
std::string reportRefusal(const options& opts, const std::vector<job>& jobs, writeMode mode) {
  if (opts.report.empty()) return {};
  const std::string clash = reportClash(jobs, mode, opts.dryRun, opts.report);
  return clash.empty() ? reportOverStreams(opts.report, false, mode == writeMode::toStdout && !opts.dryRun) : clash;
}

}  // namespace

batchResult runBatch(const options& opts, const deidentifier& d, runCounts* counts) {
  batchResult res;
  const writeMode mode = modeFor(opts.outputDir, opts.inPlace);
  fileCounts walked;
  collection c = collectJobs(opts.args, opts.outputDir, extSet::parse(opts.ext), mode, counts ? &walked : nullptr);
  if (counts != nullptr) counts->addFiles(walked);
  // Before the summary, which stays the last line; neither the exit status nor
  // the summary changes.
  if (const std::string w = unreadableWarning(c); !w.empty()) say("warning: " + w);
  if (!c.err.empty()) {
    say(c.err);
    res.stopped = std::move(c.err);
    return res;
  }
  if (const std::string clash = reportRefusal(opts, c.jobs, mode); !clash.empty()) {
    say(clash);
    res.reportRefused = true;
    return res;
  }

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  poolResult r = runPool(std::move(c.jobs), opts.jobs, {d, mode, opts.verbose, terminal, opts.dryRun, counts, opts.outputDir});
  res.files = r.counts;
  if (!r.err.empty()) {
    say(r.err);
    res.stopped = std::move(r.err);
    return res;
  }
  warnOfSmallShapes(d);  // before the summary, which stays the last line
  say(std::to_string(r.counts.done) + " files ok, " + std::to_string(r.counts.failed) + " errors" +
      (opts.dryRun ? " (dry run: nothing written)" : ""));
  return res;
}

void warnOfSmallShapes(const deidentifier& d) {
  const std::uint64_t n = d.smallShapeIdentifiers();
  if (n == 0) return;
  say("warning: " + std::to_string(n) + (n == 1 ? " identifier" : " identifiers") +
      " permuted with a shape of fewer than a million values (such as four digits): each keeps a fake of its own, "
      "but among so few values a fake is easily traced back");
}

}  // namespace nimbrel::cli
