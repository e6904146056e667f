// A batch run over files and directory trees.
#pragma once

#include "cli/options.h"
#include "nimbrel/nimbrel.hpp"

namespace nimbrel::cli {

// Collects the jobs for opts.args, runs them on the worker pool and returns the
// exit status. Ends the process through fatal when the command line names no
// usable file.
// With `counts`, the run's counts go into it; with opts.dryRun nothing is written.
int runBatch(const options& opts, const deidentifier& d, report* counts = nullptr);

}  // namespace nimbrel::cli
