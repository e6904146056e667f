// A batch run over files and directory trees.
#pragma once

#include "cli/options.h"
#include "nimbrel/nimbrel.hpp"

namespace nimbrel::cli {

// Collects the jobs for opts.args, runs them on the worker pool and returns the
// exit status. Ends the process through fatal when the command line names no
// usable file.
int runBatch(const options& opts, const deidentifier& d);

}  // namespace nimbrel::cli
