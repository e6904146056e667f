#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "cli/collect.h"
#include "cli/fatal.h"
#include "cli/workers.h"

namespace nimbrel::cli {

int runBatch(const options& opts, const deidentifier& d) {
  const writeMode mode = modeFor(opts.o, opts.i);
  collection c = collectJobs(opts.args, opts.o, extSet::parse(opts.ext), mode);
  if (!c.err.empty()) {
    say(c.err);
    return 1;
  }

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const poolResult r = runPool(std::move(c.jobs), opts.j, {d, mode, opts.v, terminal});
  if (!r.err.empty()) {
    say(r.err);
    return 1;
  }

  say(std::to_string(r.counts.done) + " files ok, " + std::to_string(r.counts.failed) + " errors");
  return r.counts.failed > 0 ? 1 : 0;
}

}  // namespace nimbrel::cli
