// The nimbrel command: the options, the salt and the settings, then a run over
// standard input or over files.
#include <openssl/rand.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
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
  say(text);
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

// What the command line asks for before any run: the usage text on a fault or
// request, or the version; the exit status then, none when a run follows.
std::optional<int> answerBeforeRun(const parseResult& p, std::int64_t jobs) {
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
  return std::nullopt;
}

// Why the -report file, which replaces its file when the run ends, is one that
// the run needs again (the salt file, the rules file); "" when it is neither.
std::string reportOverSettings(const options& o) {
  if (o.report.empty()) return {};
  for (const auto& [named, what] : {std::pair{&o.saltFile, "salt file"}, {&o.rules, "rules file"}}) {
    if (!named->empty() && sameFile(o.report, *named))
      return "-report " + o.report + " is the " + what + ": the report would replace it";
  }
  return {};
}

// The salt of the run, and where it came from, or why there is none.
struct fixedSalt {
  std::string salt;
  std::string_view origin;  // as runReport takes it: "file", "given" or "random"
  std::string error;        // an option fault: exit status 2
};

// Takes -salt-file's content, -salt's value or a random salt.
fixedSalt fixSalt(const parseResult& p) {
  const options& o = p.opts;
  if (!p.saltFileGiven) {
    if (!o.salt.empty()) return {o.salt, "given", {}};
    std::string salt = randomSalt();
    if (salt.empty()) fatal("cannot draw a random salt from the system's secure random source");
    return {std::move(salt), "random", {}};
  }
  if (!p.saltSpans.empty()) return {{}, {}, "-salt and -salt-file exclude each other: give one of them"};
  saltFile f = readSaltFile(o.saltFile);
  if (!f.error.empty()) return {{}, {}, std::move(f.error)};
  if (!f.warning.empty()) say("warning: " + f.warning);
  return {std::move(f.salt), "file", {}};
}

// The de-identifier's settings from the options, with the rules file read; or
// why the rules file cannot be read.
struct builtSettings {
  settings s;
  std::string error;  // an option fault: exit status 2
};

builtSettings buildSettings(const options& o, std::string salt) {
  builtSettings b{.s = {.salt = std::move(salt),
                        .providers = o.providers,
                        .keepAcc = o.keepAcc,
                        .allFields = o.allFields,
                        .profile = o.profile,
                        .rules = {},
                        .rulesName = o.rules},
                  .error = {}};
  if (!o.rules.empty()) b.error = readRulesText(o.rules, b.s.rules);
  return b;
}

// Writes the report however the run ended, with the error that ended it; the
// run's exit status, or 1 when the report cannot be written.
int finish(runReport& rec, const deidentifier& d, int status, std::string_view error) {
  if (const std::string err = rec.write(d, error); !err.empty()) {
    say(err);
    return 1;
  }
  return status;
}

// Standard input de-identified to standard output.
int runStandardInput(const options& o, const deidentifier& d, runReport& rec) {
  // The report replaces its file when the run ends: never the one read or written.
  if (const std::string clash = o.report.empty() ? "" : reportOverStreams(o.report, true, !o.dryRun);
      !clash.empty()) {
    say(clash);
    return 1;
  }
  runCounts* counts = rec.counts();
  const streamResult r = streamThrough(STDIN_FILENO, "read standard input", d, o.dryRun ? -1 : STDOUT_FILENO,
                                       "standard output", counts == nullptr ? nullptr : &counts->messages());
  warnOfSmallShapes(d);
  if (!r.err.empty()) {
    say(r.err);
    return finish(rec, d, 1, r.err);
  }
  if (o.dryRun) say("dry run: nothing written");
  return finish(rec, d, 0, "");
}

// The files and trees that the arguments name.
int runFiles(const options& o, const deidentifier& d, runReport& rec) {
  const batchResult r = runBatch(o, d, rec.counts());
  return r.reportRefused ? r.status() : finish(rec, d, r.status(), r.stopped);
}

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto jobs = static_cast<std::int64_t>(processorCount());
  const parseResult p = parseOptions(args, jobs);
  hideSalt(argv, p.saltSpans);
  if (const std::optional<int> status = answerBeforeRun(p, jobs)) return *status;
  const options& o = p.opts;
  if (const std::string err = reportOverSettings(o); !err.empty()) return optionFault(err);

  fixedSalt salt = fixSalt(p);
  if (!salt.error.empty()) return optionFault(salt.error);
  builtSettings b = buildSettings(o, std::move(salt.salt));
  if (!b.error.empty()) return optionFault(b.error);
  runReport rec(o, salt.origin);
  const deidentifier d(std::move(b.s));
  // A fault in the rules stops the run before any input is read.
  if (!d.check().ok()) return optionFault(d.check().text);
  if (o.printRules) {
    if (!writeAll(STDOUT_FILENO, d.ruleTable())) fatal("cannot write standard output");
    return 0;
  }
  return readsStandardInput(o) ? runStandardInput(o, d, rec) : runFiles(o, d, rec);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must be a reported write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  // Memory that runs out where no error kind can carry it ends the run as the
  // engine's own out-of-memory error does: one line, exit status 1.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    say("out of memory");
  } catch (const std::exception& e) {
    say(std::string("internal error: ") + e.what());
  }
  return 1;
}
