// The command line: our own option parser, the usage text and the version text.
// Every option is one row of a table (options.cpp) that drives the parser and
// the usage text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::cli {

// The extensions a directory walk takes unless -ext says otherwise.
inline constexpr std::string_view kDefaultExt = ".hl7,.txt,.msg,.dat,.er7";

struct options {
  std::string outputDir;  // -o; empty: no output tree
  bool inPlace = false;   // -i
  std::string salt;
  std::string saltFile;
  std::string ext{kDefaultExt};
  bool providers = false;
  bool keepAcc = false;
  bool allFields = false;
  std::string rules;    // a site rules file
  std::string profile;  // a built-in profile
  bool printRules = false;
  std::int64_t jobs = 0;  // -j; set to the processor count before parsing
  bool verbose = false;   // -v
  bool version = false;
  std::string report;   // empty: no report
  bool dryRun = false;
  std::vector<std::string> args;  // what remains after the options
};

// The arguments ask for standard input: they are exactly "-".
bool readsStandardInput(const options& o);

// Where a -salt value stands in the original argument list, so that main can
// overwrite it in the process's own argument memory.
struct argSpan {
  std::size_t arg;     // index into the arguments given to parseOptions
  std::size_t offset;  // first byte of the value within that argument
};

enum class parseStatus { ok, help, error };

struct parseResult {
  parseStatus status = parseStatus::ok;
  std::string errorLine;  // for parseStatus::error: one line with its line feed
  options opts;
  std::vector<argSpan> saltSpans;  // non-empty: -salt was given
  bool saltFileGiven = false;      // -salt-file was given, even with an empty value
};

// `args` excludes the program name. `jobs` is the default of -j.
parseResult parseOptions(const std::vector<std::string_view>& args, std::int64_t jobs);

// One option as the documentation shows it: its name without the dash and what
// its value is ("string", "int"; "" for a boolean, which takes none).
struct optionName {
  std::string_view name;
  std::string_view value;
};
// Every option, in the order of the usage text (byte order of names).
std::vector<optionName> optionNames();

std::string usageText(std::int64_t jobs);
std::string versionText();

}  // namespace nimbrel::cli
