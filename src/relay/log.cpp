// The relay's log lines and their throttle.
#include "relay/log.h"

#include <unistd.h>

#include <string>

#include "base/io.h"

namespace nimbrel::relay {

void logLine(std::string_view text) {
  std::string line = "nimbrel-mllp: ";
  line.append(text).push_back('\n');
  writeAll(STDERR_FILENO, line);  // when standard error fails there is nowhere left to say so
}

void throttledLog::line(std::string_view text) {
  const auto now = std::chrono::steady_clock::now();
  std::uint64_t held = 0;
  {
    const std::lock_guard lock(mu_);
    if (now < next_) {
      ++held_;
      return;
    }
    next_ = now + every_;
    held = held_;
    held_ = 0;
  }
  if (held == 0) {
    logLine(text);
  } else {
    logLine(std::string(text) + " (and " + std::to_string(held) + " more like it since the last such line)");
  }
}

}  // namespace nimbrel::relay
