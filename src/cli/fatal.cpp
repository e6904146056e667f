#include "cli/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace nimbrel::cli {

void fatal(std::string_view text) {
  std::string line = "nimbrel: ";
  line.append(text);
  line.push_back('\n');
  writeAll(STDERR_FILENO, line);
  std::_Exit(1);
}

}  // namespace nimbrel::cli
