#include "relay/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace nimbrel::relay {

void logLine(std::string_view text) {
  std::string line = "nimbrel-mllp: ";
  line.append(text).push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report it
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace nimbrel::relay
