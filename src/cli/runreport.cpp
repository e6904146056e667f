#include "cli/runreport.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "programs/version.h"
#include "cli/atomicwrite.h"
#include "cli/collect.h"
#include "cli/dirs.h"
#include "cli/files.h"

namespace nimbrel::cli {
namespace {

std::string_view modeName(const options& o) {
  if (o.args.size() == 1 && o.args[0] == "-") return "stdin";
  switch (modeFor(o.o, o.i)) {
    case writeMode::toStdout: return "stdout";
    case writeMode::inPlace: return "in_place";
    case writeMode::outTree: return "output_tree";
  }
  return "stdout";
}

}  // namespace

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm t{};
  ::gmtime_r(&now, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

std::string runReport::optionsJson(const options& o, std::string_view saltOrigin) {
  nlohmann::ordered_json j = {
      {"mode", modeName(o)},
      {"output_directory", o.o.empty() || o.i ? nlohmann::ordered_json() : nlohmann::ordered_json(o.o)},
      {"in_place", o.i},
      {"extensions", o.ext},
      {"jobs", o.j < 1 ? 1 : o.j},
      {"providers", o.providers},
      {"keep_acc", o.keepAcc},
      {"all_fields", o.allFields},
      {"salt", saltOrigin},
      {"salt_file", o.saltFile.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(o.saltFile)},
      {"verbose", o.v},
      {"dry_run", o.dryRun},
      {"report", o.report},
      {"arguments", o.args},
  };
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string reportOverStreams(const std::string& path, bool readsStdin, bool writesStdout) {
  const char* what = readsStdin && isFileOf(path, STDIN_FILENO)     ? "the input read from standard input"
                     : writesStdout && isFileOf(path, STDOUT_FILENO) ? "the output written to standard output"
                                                                     : nullptr;
  return what == nullptr ? std::string() : "the report " + path + " would replace " + what;
}

runReport::runReport(const options& o, std::string_view saltOrigin)
    : enabled_(!o.report.empty()),
      path_(o.report),
      options_(enabled_ ? optionsJson(o, saltOrigin) : std::string()),
      dryRun_(o.dryRun),
      started_(utcNow()) {}

std::string runReport::write(const deidentifier& d, std::string_view error) {
  if (!enabled_) return {};
  nimbrel::report::run about;
  about.program = "nimbrel";
  about.version = std::string(versionNumber());
  about.started = started_;
  about.ended = utcNow();
  about.dryRun = dryRun_;
  about.options = options_;
  about.error = std::string(error);
  const std::string text = counts_.json(about, d);
  dirTable dirs;
  resultWriter w(dirs, {});
  const std::string err = w.writeAt(path_, text);
  return err.empty() ? std::string() : "cannot write the report: " + err;
}

}  // namespace nimbrel::cli
