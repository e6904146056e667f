// A batch run over files and directory trees.
#pragma once

#include "cli/options.h"
#include "nimbrel/nimbrel.hpp"

namespace nimbrel::cli {

// Collects the jobs for opts.args, runs them on the worker pool, writes the
// summary line and returns the exit status: 0, or 1 when a file failed or the
// command line names no usable file (said on standard error).
int runBatch(const options& opts, const deidentifier& d);

}  // namespace nimbrel::cli
