// nimbrel-mllp: a de-identifying relay for live HL7 feeds over MLLP.
#include <unistd.h>

#include <nimbrel/nimbrel.hpp>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/saltfile.h"
#include "base/system.h"
#include "relay/log.h"
#include "relay/options.h"
#include "relay/server.h"

// Exits with 2 for bad options and 1 for an unusable salt file; otherwise the result of `serve` is
// the exit status. Help and version are looked at before the parse error, so they win when both
// are set.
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
  // The salt is moved out, so `salt.salt` must not be used after this. `p` and `deid` live until
  // `serve` returns, which keeps references to them valid throughout its run.
  const nimbrel::deidentifier deid({.salt = std::move(salt.salt), .providers = p.cfg.providers, .keepAcc = p.cfg.keepAcc,
                                     .allFields = p.cfg.allFields});
  return serve(p.cfg, deid);
}
