#include "cli/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace nimbrel::cli {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {
void (*fatalHook)(std::string_view) = nullptr;
}  // namespace

void onFatal(void (*hook)(std::string_view)) { fatalHook = hook; }

void fatal(std::string_view text) {
  if (auto* hook = std::exchange(fatalHook, nullptr)) hook(text);
  std::string line = "nimbrel: ";
  line.append(text);
  line.push_back('\n');
  writeAll(STDERR_FILENO, line);
  std::_Exit(1);
}

}  // namespace nimbrel::cli
