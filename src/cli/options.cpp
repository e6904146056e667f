// Placeholder until the parser lands.
#include "cli/options.h"

#include <sched.h>

namespace nimbrel::cli {

parsed parseOptions(const std::vector<std::string_view>& args, std::int64_t jobs) {
  parsed p;
  p.opts.j = jobs;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "-salt" && k + 1 < args.size()) {
      p.opts.salt = std::string(args[k + 1]);
      p.saltSpans.push_back({k + 1, 0});
      ++k;
      continue;
    }
    p.opts.args.emplace_back(args[k]);
  }
  return p;
}

std::string usageText(std::int64_t) { return "usage: nimbrel [flags] <file|dir|-> ...\n"; }
std::string versionText() { return "nimbrel 1.0.0\n"; }
std::string quote(std::string_view s) { std::string q(1, 0x22); q.append(s); q.push_back(0x22); return q; }

std::int64_t processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return 1;
}

}  // namespace nimbrel::cli
