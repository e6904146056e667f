#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "cli/collect.h"
#include "cli/fatal.h"
#include "cli/workers.h"

namespace nimbrel::cli {

int runBatch(const options& opts, const deidentifier& d, report* counts) {
  const writeMode mode = modeFor(opts.o, opts.i);
  collection c = collectJobs(opts.args, opts.o, extSet::parse(opts.ext), mode, counts);
  if (!c.err.empty()) fatal(c.err);

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const poolResult r = runPool(std::move(c.jobs), opts.j, {d, mode, opts.v, terminal, opts.dryRun, counts});
  if (!r.err.empty()) fatal(r.err);

  std::string summary = "nimbrel: ";
  summary.append(std::to_string(r.counts.done)).append(" files ok, ");
  summary.append(std::to_string(r.counts.failed)).append(" errors");
  summary.append(opts.dryRun ? " (dry run: nothing written)\n" : "\n");
  writeAll(STDERR_FILENO, summary);
  return r.counts.failed > 0 ? 1 : 0;
}

}  // namespace nimbrel::cli
