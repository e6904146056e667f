// A batch run over files and directory trees.
#pragma once

#include <string>

#include "cli/options.h"
#include "nimbrel/nimbrel.hpp"

namespace nimbrel::cli {

// Collects the jobs for opts.args, runs them on the worker pool, writes the
// summary line and returns the exit status: 0, or 1 when a file failed or the
// command line names no usable file (said on standard error, and given in
// `stopped` when wanted). With `counts`, the run's counts go into it; with
// opts.dryRun nothing is written. When the -report file is one that the run
// reads or writes, nothing runs and `reportRefused` is set: the report must not
// be written then.
int runBatch(const options& opts, const deidentifier& d, report* counts = nullptr, std::string* stopped = nullptr,
             bool* reportRefused = nullptr);

}  // namespace nimbrel::cli
