// The command line: our own option parser, the usage text and the version text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::cli {

struct options {
  std::string o;
  bool i = false;
  std::string salt;
  std::string saltFile;
  std::string ext = ".hl7,.txt,.msg,.dat,.er7";
  bool providers = false;
  bool keepAcc = false;
  bool allFields = false;
  std::int64_t j = 0;  // set to the processor count before parsing
  bool v = false;
  bool version = false;
  std::string report;   // empty: no report
  bool dryRun = false;
  std::vector<std::string> args;  // what remains after the options
};

// Where a -salt value stands in the original argument list, so that main can
// overwrite it in the process's own argument memory.
struct argSpan {
  std::size_t arg;     // index into the arguments given to parseOptions
  std::size_t offset;  // first byte of the value within that argument
};

enum class parseStatus { ok, help, error };

struct parsed {
  parseStatus status = parseStatus::ok;
  std::string errorLine;  // for parseStatus::error: one line with its line feed
  options opts;
  std::vector<argSpan> saltSpans;  // non-empty: -salt was given
  bool saltFileGiven = false;      // -salt-file was given, even with an empty value
};

// `args` excludes the program name. `jobs` is the default of -j.
parsed parseOptions(const std::vector<std::string_view>& args, std::int64_t jobs);

std::string usageText(std::int64_t jobs);
std::string versionText();

}  // namespace nimbrel::cli
