/*
 * Repeats write until no bytes are left, and turns errno values into message text.
 */
#include "base/io.h"

#include <unistd.h>

#include <cstring>

namespace nimbrel {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // A short write is no failure: the next round sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string errnoText(std::string_view what, int err) {
  std::string t(what);
  return t.append(": ").append(std::strerror(err));
}

}  // namespace nimbrel
