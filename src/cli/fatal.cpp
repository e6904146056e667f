#include "cli/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "base/io.h"
#include "base/quote.h"

namespace nimbrel::cli {

void say(std::string_view text) {
  std::string line = "nimbrel: ";
  appendOneLine(line, text);
  line.push_back('\n');
  writeAll(STDERR_FILENO, line);
}

void fatal(std::string_view text) {
  say(text);
  std::_Exit(1);
}

}  // namespace nimbrel::cli
