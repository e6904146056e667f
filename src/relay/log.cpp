#include "relay/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace nimbrel::relay {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void logLine(std::string_view text) {
  std::string line = "nimbrel-mllp: ";
  line.append(text).push_back('\n');
  writeAll(STDERR_FILENO, line);  // when standard error fails there is nowhere left to say so
}

}  // namespace nimbrel::relay
