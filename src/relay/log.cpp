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

}  // namespace nimbrel::relay
