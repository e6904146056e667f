// A batch run over files and directory trees.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/runreport.h"
#include "cli/workers.h"
#include "nimbrel/nimbrel.hpp"

namespace nimbrel::cli {

// How a batch run went.
struct batchResult {
  batchCounts files;      // done and failed, each failure told on standard error
  std::string stopped;    // what stopped the run before any file was handed out; "" when nothing did
  bool reportRefused = false;  // the -report file is one the run reads or writes: nothing ran

  // 0, or 1 when a file failed or the run was stopped or refused.
  int status() const { return files.failed > 0 || !stopped.empty() || reportRefused ? 1 : 0; }
};

// Collects the jobs for opts.args, runs them on the worker pool and writes the
// summary line. What stops or refuses the run (the command line names no usable
// file, a worker cannot be started, the -report file is one that the run reads
// or writes) is said on standard error; a refused run must write no report.
// With `counts`, the run's counts go into it; with opts.dryRun nothing is
// written.
batchResult runBatch(const options& opts, const deidentifier& d, runCounts* counts = nullptr);

// Warns on standard error when the run permuted identifiers whose shape has
// fewer than a million values (deidentifier::smallShapeIdentifiers), saying how
// many; says nothing otherwise.
void warnOfSmallShapes(const deidentifier& d);

}  // namespace nimbrel::cli
