#include "cli/collect.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/io.h"
#include "base/split.h"
#include "base/unicode.h"
#include "cli/files.h"
#include "cli/paths.h"
#include "cli/runreport.h"

namespace nimbrel::cli {
namespace {

namespace fs = std::filesystem;

struct walker {
  const extSet& ext;
  std::string_view root;  // the argument as given
  std::string_view outDir;
  std::string_view base;
  collection& found;
  fileCounts* counts;

  // `path` names the directory `rel` below the root.
  void walk(const std::string& path, const std::string& rel) const {
    struct entry {
      std::string name;
      bool dir;
      bool link;
    };
    std::vector<entry> entries;
    std::error_code ec;
    // A directory that cannot be opened or read gives what could be listed.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;  // a vanished entry counts as a file; reading it will tell
      const bool link = it->is_symlink(ignored);
      entries.push_back({it->path().filename().native(), !link && it->is_directory(ignored), link});
    }
    if (ec) {
      if (found.unreadable.empty()) found.unreadableWhy = ec.message();
      found.unreadable.push_back(path);
    }
    std::sort(entries.begin(), entries.end(),
              [](const entry& a, const entry& b) { return a.name < b.name; });
    for (const entry& e : entries) {
      const std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
      const std::string childPath = join({root, childRel});
      if (e.dir) {
        walk(childPath, childRel);
      } else if (ext.takes(e.name)) {  // a name has the extension of its path
        found.jobs.push_back({childPath, join({outDir, base, childRel}), false, !e.link, true});
      } else if (counts != nullptr) {
        ++counts->skippedByExtension[extensionOf(e.name)];
      }
    }
  }
};

std::string gather(const std::vector<std::string>& args, std::string_view outDir,
                   const extSet& ext, collection& found, fileCounts* counts) {
  for (const std::string& arg : args) {
    struct stat st;
    if (::stat(arg.c_str(), &st) != 0) return errnoText("stat " + arg);
    if (S_ISDIR(st.st_mode)) {
      const std::string base = args.size() > 1 ? baseName(arg) : std::string();
      walker{ext, arg, outDir, base, found, counts}.walk(arg, "");
    } else {
      found.jobs.push_back({arg, join({outDir, baseName(arg)})});
    }
  }
  return {};
}

// Whether output paths exist, found a directory at a time rather than by a
// status call per path: a missing directory answers for everything below it,
// and one that exists is listed once.
class presence {
 public:
  explicit presence(std::string_view root) : root_(clean(root)) {}

  bool has(const std::string& path) {
    const dirState& d = state(dirName(path));
    if (d.kind == dirState::listed) return d.names.count(baseName(path)) > 0;
    struct stat st;
    return d.kind == dirState::unlisted && ::lstat(path.c_str(), &st) == 0;
  }

 private:
  struct dirState {
    enum { missing, listed, unlisted } kind = missing;
    std::unordered_set<std::string> names;
  };

  const dirState& state(const std::string& dir) {
    if (const auto found = dirs_.find(dir); found != dirs_.end()) return found->second;
    dirState s;
    bool known = false;
    if (dir != root_ && below(dir)) {
      const dirState& parent = state(dirName(dir));  // references into the map stay valid
      known = parent.kind == dirState::missing ||
              (parent.kind == dirState::listed && parent.names.count(baseName(dir)) == 0);
    }
    if (!known) list(dir, s);
    return dirs_.emplace(dir, std::move(s)).first->second;
  }

  static void list(const std::string& dir, dirState& s) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      // Unreadable but perhaps searchable: its paths are asked one by one.
      s.kind = errno == ENOENT || errno == ENOTDIR ? dirState::missing : dirState::unlisted;
      return;
    }
    s.kind = dirState::listed;
    while (const dirent* e = ::readdir(d)) s.names.emplace(e->d_name);
    ::closedir(d);
  }

  // Strictly inside the output directory, where the parent's answer holds.
  bool below(std::string_view dir) const {
    std::string_view rel;
    return within(root_, dir, rel) && !rel.empty();
  }

  const std::string root_;
  std::unordered_map<std::string, dirState> dirs_;
};

// The same input to the same output runs once; two inputs to one output, or
// an output that would replace an input, are refused before anything is read.
std::string settleOutTree(std::vector<job>& jobs, std::string_view outDir) {
  std::vector<job> kept;
  std::unordered_map<std::string, std::size_t> byOut;
  for (job& j : jobs) {
    const auto found = byOut.find(j.out);
    if (found == byOut.end()) {
      byOut.emplace(j.out, kept.size());
      kept.push_back(std::move(j));
      continue;
    }
    const job& first = kept[found->second];
    if (clean(first.in) == clean(j.in)) continue;
    std::string err = "output ";
    err.append(j.out).append(" would be written from both ").append(first.in);
    err.append(" and ").append(j.in);
    return err;
  }
  jobs = std::move(kept);

  // Only an output that exists already can be an input. A link at an output's
  // name is replaced, not written through, so the entry is the output's own.
  presence outputs(outDir);
  entryIds ids;
  std::vector<std::pair<entryId, std::size_t>> existing;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    entryId id;
    if (!outputs.has(jobs[k].out)) {
      jobs[k].fresh = true;
    } else if (ids.find(jobs[k].out, true, id)) {
      existing.emplace_back(std::move(id), k);
    }
  }
  if (existing.empty()) return {};
  std::map<entryId, std::size_t> inputs;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    entryId id;
    if (ids.find(jobs[k].in, jobs[k].plain, id)) inputs.emplace(std::move(id), k);
  }
  for (const auto& [id, k] : existing) {
    const auto found = inputs.find(id);
    if (found == inputs.end()) continue;
    std::string err = "output ";
    err.append(jobs[k].out).append(" would overwrite the input ").append(jobs[found->second].in);
    err.append("; use -i to rewrite files in place");
    return err;
  }
  return {};
}

// A file reached twice, through any path or link, is rewritten once: the
// second job would read what the first wrote and de-identify it again. Hard
// links are distinct entries; each still holds the original until its own
// rename replaces it, so each is rewritten once from the original. Each job
// keeps the path that its write replaces.
void settleInPlace(std::vector<job>& jobs) {
  std::vector<job> kept;
  std::set<entryId> seen;
  entryIds ids;
  for (job& j : jobs) {
    entryId id;
    j.out.clear();
    if (ids.find(j.in, j.plain, id, &j.out) && !seen.insert(std::move(id)).second) continue;
    kept.push_back(std::move(j));
  }
  jobs = std::move(kept);
}

}  // namespace

extSet extSet::parse(std::string_view raw) {
  extSet s;
  s.all = raw == "*";
  for (std::string_view piece : split(raw, ',')) {
    std::string name = lower(trim(piece));
    if (!name.empty()) s.names.insert(std::move(name));
  }
  return s;
}

bool extSet::takes(std::string_view path) const {
  return all || names.find(extensionOf(path)) != names.end();
}

std::string extensionOf(std::string_view path) {
  for (std::size_t k = path.size(); k > 0; --k) {
    const char c = path[k - 1];
    if (c == '.') return lower(path.substr(k - 1));
    if (c == '/' || c == '\\') break;
  }
  return {};
}

writeMode modeFor(std::string_view outDir, bool inPlace) {
  if (inPlace) return writeMode::inPlace;
  return outDir.empty() ? writeMode::toStdout : writeMode::outTree;
}

std::string reportClash(const std::vector<job>& jobs, writeMode mode, bool dryRun, const std::string& reportPath) {
  entryIds ids;
  entryId report;
  // Its directory does not exist yet: only an output that the run creates there
  // can be the same entry, and the same path names it.
  const bool examined = ids.find(reportPath, false, report);
  const bool outputs = mode == writeMode::outTree && !dryRun;
  const auto sameEntry = [&](const std::string& path, bool plain) {
    // The entry of a path known to be no link carries the path's own name: only
    // one with the report's name needs examining.
    if (plain && baseName(path) != report.name) return false;
    entryId id;
    return ids.find(path, plain, id) && id == report;
  };
  for (const job& j : jobs) {
    if (examined && sameEntry(j.in, j.plain)) return "the report " + reportPath + " would replace the input " + j.in;
    if (!outputs) continue;
    // An output that did not exist is no link either.
    if (examined ? sameEntry(j.out, j.fresh) : clean(j.out) == clean(reportPath))
      return "the report " + reportPath + " would replace the output " + j.out;
  }
  return {};
}

std::string unreadableWarning(const collection& c) {
  const std::size_t n = c.unreadable.size();
  if (n == 0) return {};
  std::string text = n == 1 ? "1 directory could not be read and was skipped: "
                            : std::to_string(n) + " directories could not be read and were skipped, the first ";
  return text.append(c.unreadable.front()).append(": ").append(c.unreadableWhy);
}

collection collectJobs(const std::vector<std::string>& args, std::string_view outDir,
                       const extSet& ext, writeMode mode, fileCounts* counts) {
  collection c;
  c.err = gather(args, outDir, ext, c, counts);
  if (counts != nullptr) counts->unreadableDirs = c.unreadable;
  if (!c.err.empty()) return c;
  if (c.jobs.empty()) {
    c.err = "no files to process (see -ext)";
  } else if (mode == writeMode::toStdout && (c.jobs.size() != 1 || args.size() != 1)) {
    c.err = "multiple files: use -o <dir> or -i";
  } else if (mode == writeMode::outTree) {
    c.err = settleOutTree(c.jobs, outDir);
  } else if (mode == writeMode::inPlace) {
    settleInPlace(c.jobs);
  }
  return c;
}

}  // namespace nimbrel::cli
