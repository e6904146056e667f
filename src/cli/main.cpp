#include <openssl/rand.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "base/io.h"
#include "programs/rulestext.h"
#include "programs/saltfile.h"
#include "base/system.h"
#include "cli/batch.h"
#include "cli/fatal.h"
#include "cli/files.h"
#include "cli/options.h"
#include "cli/runreport.h"
#include "cli/streamio.h"
#include "nimbrel/nimbrel.hpp"

namespace {

using namespace nimbrel;
using namespace nimbrel::cli;

// 32 hexadecimal digits from the system's secure random source; "" when it fails.
std::string randomSalt() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string salt;
  for (unsigned char b : raw) {
    salt.push_back(hex[b >> 4]);
    salt.push_back(hex[b & 0x0F]);
  }
  OPENSSL_cleanse(raw, sizeof raw);
  return salt;
}

// An error in what the options ask for: one line, exit status 2.
int optionFault(std::string_view text) {
  std::string line = "nimbrel: ";
  line.append(text).push_back('\n');
  writeAll(STDERR_FILENO, line);
  return 2;
}

// Keeps the salt out of the process list while a long batch runs.
void hideSalt(char** argv, const std::vector<argSpan>& spans) {
  for (const argSpan& s : spans) {
    char* a = argv[s.arg + 1];
    const std::size_t n = std::strlen(a);
    if (s.offset < n) std::memset(a + s.offset, 'x', n - s.offset);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must be a reported write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto jobs = static_cast<std::int64_t>(processorCount());
  parsed p = parseOptions(args, jobs);
  hideSalt(argv, p.saltSpans);
  switch (p.status) {
    case parseStatus::error:
      writeAll(STDERR_FILENO, p.errorLine + usageText(jobs));
      return 2;
    case parseStatus::help:
      writeAll(STDERR_FILENO, usageText(jobs));
      return 0;
    case parseStatus::ok:
      break;
  }
  const options& o = p.opts;
  if (o.version || (o.args.size() == 1 && o.args[0] == "version")) {
    writeAll(STDOUT_FILENO, versionText());
    return 0;
  }
  if (o.args.empty() && !o.printRules) {
    writeAll(STDERR_FILENO, usageText(jobs));
    return 2;
  }

  // The report replaces its file when the run ends: never one the run needs again.
  for (const auto& [named, what] : {std::pair{&o.saltFile, "salt file"}, {&o.rules, "rules file"}}) {
    if (!o.report.empty() && !named->empty() && sameFile(o.report, *named))
      return optionFault("-report " + o.report + " is the " + what + ": the report would replace it");
  }

  std::string salt;
  if (p.saltFileGiven) {
    if (!p.saltSpans.empty()) return optionFault("-salt and -salt-file exclude each other: give one of them");
    saltFile f = readSaltFile(o.saltFile);
    if (!f.error.empty()) return optionFault(f.error);
    if (!f.warning.empty()) writeAll(STDERR_FILENO, "nimbrel: warning: " + f.warning + "\n");
    salt = std::move(f.salt);
  } else {
    salt = o.salt.empty() ? randomSalt() : o.salt;
  }
  if (salt.empty()) fatal("cannot draw a random salt from the system's secure random source");
  std::string rulesText;
  if (!o.rules.empty()) {
    if (const std::string err = readRulesText(o.rules, rulesText); !err.empty()) return optionFault(err);
  }
  runReport rec(o, p.saltFileGiven ? "file" : o.salt.empty() ? "random" : "given");
  const deidentifier d({.salt = std::move(salt),
                        .providers = o.providers,
                        .keepAcc = o.keepAcc,
                        .allFields = o.allFields,
                        .profile = o.profile,
                        .rules = std::move(rulesText),
                        .rulesName = o.rules});
  // A fault in the rules stops the run before any input is read (the salt is never empty here).
  if (!d.check().ok()) return optionFault(d.check().text);
  if (o.printRules) {
    if (!writeAll(STDOUT_FILENO, d.ruleTable())) fatal("cannot write standard output");
    return 0;
  }
  // However the run ends, its report is written, with the error that ended it.
  const auto finish = [&](int status, std::string_view error) {
    if (const std::string err = rec.write(d, error); !err.empty()) {
      say(err);
      return 1;
    }
    return status;
  };

  if (o.args.size() == 1 && o.args[0] == "-") {
    // The report replaces its file when the run ends: never the one read or written.
    if (const std::string clash = o.report.empty() ? "" : reportOverStreams(o.report, true, !o.dryRun);
        !clash.empty()) {
      say(clash);
      return 1;
    }
    const streamResult r = streamThrough(STDIN_FILENO, "read standard input", d, o.dryRun ? -1 : STDOUT_FILENO,
                                         "standard output", rec.counts());
    if (!r.err.empty()) {
      say(r.err);
      return finish(1, r.err);
    }
    if (o.dryRun) say("dry run: nothing written");
    return finish(0, "");
  }
  std::string stopped;
  bool reportRefused = false;
  const int status = runBatch(o, d, rec.counts(), &stopped, &reportRefused);
  return reportRefused ? status : finish(status, stopped);
}
