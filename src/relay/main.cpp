// nimbrel-mllp: a de-identifying relay for live HL7 feeds over MLLP.
#include <unistd.h>

#include <nimbrel/nimbrel.hpp>
#include <memory>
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
  // The salt is read once: a salt read again could differ, and the same value
  // would get another fake before and after, breaking the linkage.
  const deidLoader load = [&cfg = p.cfg, salt = std::move(salt.salt)](std::string& error)
      -> std::shared_ptr<const nimbrel::deidentifier> {
    std::string rules;
    if (!cfg.rulesFile.empty()) {
      if (error = nimbrel::readRulesText(cfg.rulesFile, rules); !error.empty()) return nullptr;
    }
    auto deid = std::make_shared<const nimbrel::deidentifier>(nimbrel::settings{.salt = salt,
                                                                                .providers = cfg.providers,
                                                                                .keepAcc = cfg.keepAcc,
                                                                                .allFields = cfg.allFields,
                                                                                .profile = cfg.profile,
                                                                                .rules = std::move(rules),
                                                                                .rulesName = cfg.rulesFile});
    // A fault in the rules (the salt file is never empty here).
    if (!deid->check().ok()) {
      error = deid->check().text;
      return nullptr;
    }
    return deid;
  };
  std::string error;
  std::shared_ptr<const nimbrel::deidentifier> deid = load(error);
  if (!deid) {
    logLine(error);  // before the relay listens
    return 2;
  }
  return serve(p.cfg, std::move(deid), load);
}
