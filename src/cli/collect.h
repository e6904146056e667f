// Turning the command line of a batch run into the list of files to process.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::cli {

struct fileCounts;

// Which walked files are taken, from the value of -ext.
struct extSet {
  bool all = false;             // the value was exactly "*"
  std::set<std::string, std::less<>> names;  // lower-cased, never empty

  static extSet parse(std::string_view raw);
  bool takes(std::string_view path) const;
};

// From the last full stop of the path's last element to its end, lower-cased;
// empty when that element has no full stop. Backslashes end an element too.
std::string extensionOf(std::string_view path);

enum class writeMode { toStdout, inPlace, outTree };

writeMode modeFor(std::string_view outDir, bool inPlace);

// One file to process.
struct job {
  std::string in;
  // Output tree: where the result goes. In place: `in` with its links resolved,
  // or empty when they could not be.
  std::string out;
  // Output tree: nothing stood at `out` when the jobs were collected.
  bool fresh = false;
  // `in` was found by a walk and is no symbolic link.
  bool plain = false;
  // `in` was found by a walk: only a regular file is read.
  bool walked = false;
};

struct collection {
  std::vector<job> jobs;
  std::string err;  // non-empty: the run must not start, nothing has been read
  // Directories below a named one that the walk could not open or read (a
  // path too long, a permission), in walk order, and why the first could not.
  std::vector<std::string> unreadable;
  std::string unreadableWhy;
};

// The jobs for `args` in command-line order: named files whatever their name,
// directory trees walked in byte order of names and filtered by `ext`. Jobs
// that would do the same work twice are dropped; jobs that would overwrite
// each other's output or an input are refused.
// With `counts`, the files a walk passes over for their extension and the
// directories it cannot read go into it.
collection collectJobs(const std::vector<std::string>& args, std::string_view outDir,
                       const extSet& ext, writeMode mode, fileCounts* counts = nullptr);

// What tells of the directories that the walk could not open or read, so that
// no file below them is passed over in silence: "1 directory could not be read
// and was skipped: <dir>: <why>" or "N directories could not be read and were
// skipped, the first <dir>: <why>"; "" when there were none.
std::string unreadableWarning(const collection& c);

// Why a report written at `reportPath` when the run ends would replace a file
// of the run: an input, or (unless `dryRun`) an output of the tree; "" when it
// replaces none. Reading the inputs and writing the outputs happen first, so
// either would be lost.
std::string reportClash(const std::vector<job>& jobs, writeMode mode, bool dryRun, const std::string& reportPath);

}  // namespace nimbrel::cli
