// nimbrel-mllp: a de-identifying relay for live HL7 feeds over MLLP.
#include <unistd.h>

#include <nimbrel/nimbrel.hpp>
#include <string>
#include <vector>

#include "base/io.h"
#include "programs/rulestext.h"
#include "programs/saltfile.h"
#include "base/system.h"
#include "relay/log.h"
#include "relay/options.h"
#include "relay/server.h"

int main(int argc, char** argv) {
  using namespace nimbrel;
  using namespace nimbrel::relay;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const unsigned threads = processorCount();
  parsed p = parseOptions(args, threads);
  if (p.cfg.help) {
    writeAll(STDOUT_FILENO, usageText(threads));
    return 0;
  }
  if (p.cfg.version) {
    writeAll(STDOUT_FILENO, versionText());
    return 0;
  }
  if (!p.error.empty()) {
    logLine(p.error);
    writeAll(STDERR_FILENO, "try nimbrel-mllp --help\n");
    return 2;
  }
  saltFile salt = readSaltFile(p.cfg.saltFile);
  if (!salt.error.empty()) {
    logLine(salt.error);
    return 1;
  }
  if (!salt.warning.empty()) logLine("warning: " + salt.warning);
  std::string rules;
  if (!p.cfg.rulesFile.empty()) {
    if (const std::string err = nimbrel::readRulesText(p.cfg.rulesFile, rules); !err.empty()) {
      logLine(err);
      return 2;
    }
  }
  const nimbrel::deidentifier deid({.salt = std::move(salt.salt),
                                    .providers = p.cfg.providers,
                                    .keepAcc = p.cfg.keepAcc,
                                    .allFields = p.cfg.allFields,
                                    .profile = p.cfg.profile,
                                    .rules = std::move(rules),
                                    .rulesName = p.cfg.rulesFile});
  // A fault in the rules stops the relay before it listens (the salt file is never empty here).
  if (!deid.check().ok()) {
    logLine(deid.check().text);
    return 2;
  }
  return serve(p.cfg, deid);
}
