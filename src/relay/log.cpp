// The relay's log lines and their throttle.
#include "relay/log.h"

#include <unistd.h>

#include <string>

#include "base/io.h"
#include "base/quote.h"

namespace nimbrel::relay {

void logLine(std::string_view text) {
  std::string line = "nimbrel-mllp: ";
  appendOneLine(line, text);  // peers choose control IDs and certificate subjects
  line.push_back('\n');
  writeAll(STDERR_FILENO, line);  // when standard error fails there is nowhere left to say so
}

std::string aboutMessage(std::string_view peer, std::string_view controlId) {
  std::string s(peer);
  if (controlId.empty()) return s.append(": message without MSH-10: ");
  return s.append(": message ").append(controlId).append(": ");
}

void throttledLog::reset() {
  const std::lock_guard lock(mu_);
  next_ = {};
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
