// The -report document: the run, the options and the files around the library's
// counts of the messages.
#include "cli/runreport.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "programs/version.h"
#include "cli/atomicwrite.h"
#include "cli/collect.h"
#include "cli/dirs.h"
#include "cli/files.h"

namespace nimbrel::cli {
namespace {

using json = nlohmann::ordered_json;

std::string_view modeName(const options& o) {
  if (readsStandardInput(o)) return "stdin";
  switch (modeFor(o.outputDir, o.inPlace)) {
    case writeMode::toStdout: return "stdout";
    case writeMode::inPlace: return "in_place";
    case writeMode::outTree: return "output_tree";
  }
  return "stdout";
}

json textOrNull(const std::string& s) { return s.empty() ? json() : json(s); }

// The options as the report shows them: the salt's origin, never its value.
json optionsJson(const options& o, std::string_view saltOrigin) {
  return {
      {"mode", modeName(o)},
      {"output_directory", o.inPlace ? json() : textOrNull(o.outputDir)},
      {"in_place", o.inPlace},
      {"extensions", o.ext},
      {"jobs", o.jobs < 1 ? 1 : o.jobs},
      {"providers", o.providers},
      {"keep_acc", o.keepAcc},
      {"all_fields", o.allFields},
      {"salt", saltOrigin},
      {"salt_file", textOrNull(o.saltFile)},
      {"verbose", o.verbose},
      {"dry_run", o.dryRun},
      {"report", o.report},
      {"arguments", o.args},
  };
}

json filesJson(fileCounts f) {
  // Workers finish in no fixed order; the same work gives the same document.
  std::sort(f.failures.begin(), f.failures.end());
  std::sort(f.unreadableDirs.begin(), f.unreadableDirs.end());
  json failures = json::array();
  for (const auto& [path, error] : f.failures) failures.push_back({{"path", path}, {"error", error}});
  json skipped = json::object();
  for (const auto& [ext, n] : f.skippedByExtension) skipped[ext] = n;
  return {{"read", f.read},
          {"written", f.written},
          {"failed", f.failed},
          {"failures", std::move(failures)},
          {"skipped_by_extension", std::move(skipped)},
          {"unreadable_directories", std::move(f.unreadableDirs)}};
}

}  // namespace

void fileCounts::fail(std::string_view path, std::string_view error) {
  ++failed;
  failures.emplace_back(path, error);
}

void fileCounts::add(const fileCounts& other) {
  read += other.read;
  written += other.written;
  failed += other.failed;
  failures.insert(failures.end(), other.failures.begin(), other.failures.end());
  for (const auto& [ext, n] : other.skippedByExtension) skippedByExtension[ext] += n;
  unreadableDirs.insert(unreadableDirs.end(), other.unreadableDirs.begin(), other.unreadableDirs.end());
}

void runCounts::addFiles(const fileCounts& f) {
  const std::lock_guard lock(m_);
  files_.add(f);
}

fileCounts runCounts::files() const {
  const std::lock_guard lock(m_);
  return files_;
}

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Filled by the reentrant call, so threads share no static buffer; the time is UTC, as the
  // literal Z in the format states.
  std::tm t{};
  ::gmtime_r(&now, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

std::string reportOverStreams(const std::string& path, bool readsStdin, bool writesStdout) {
  // A stream is compared only if the run uses it, and standard input is named first if both match.
  const char* what = readsStdin && isFileOf(path, STDIN_FILENO)     ? "the input read from standard input"
                     : writesStdout && isFileOf(path, STDOUT_FILENO) ? "the output written to standard output"
                                                                     : nullptr;
  return what == nullptr ? std::string() : "the report " + path + " would replace " + what;
}

runReport::runReport(const options& o, std::string_view saltOrigin)
    : enabled_(!o.report.empty()), opts_(o), saltOrigin_(saltOrigin), started_(utcNow()) {}

std::string reportDocument(const options& o, std::string_view saltOrigin, std::string_view started,
                           const fileCounts& files, std::string_view library, std::string_view error) {
  json doc = {{"format", "nimbrel-report/1"},
              {"program", "nimbrel"},
              {"version", versionNumber()},
              {"started", started},
              {"ended", utcNow()},
              {"dry_run", o.dryRun},
              {"error", error.empty() ? json() : json(error)},
              {"options", optionsJson(o, saltOrigin)}};
  // The library's part in its order, the files after its rules.
  json counts = json::parse(library);
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    doc[it.key()] = std::move(it.value());
    if (it.key() == "rules") doc["files"] = filesJson(files);
  }
  // Paths are the user's bytes: one that is not UTF-8 shows U+FFFD, not an exception.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string runReport::write(const deidentifier& d, std::string_view error) {
  if (!enabled_) return {};
  const std::string text =
      reportDocument(opts_, saltOrigin_, started_, counts_.files(), counts_.messages().json(d), error);
  dirTable dirs;
  resultWriter w(dirs, {});
  const std::string err = w.writeAt(opts_.report, text);
  return err.empty() ? std::string() : "cannot write the report: " + err;
}

}  // namespace nimbrel::cli
