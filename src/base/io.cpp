#include "base/io.h"

#include <unistd.h>

#include <algorithm>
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

bool readUpTo(int fd, std::size_t limit, std::string& out) {
  constexpr std::size_t kStep = std::size_t{1} << 16;
  const std::size_t start = out.size();
  for (;;) {
    const std::size_t taken = out.size() - start;
    if (taken > limit) {
      out.resize(start + limit);
      errno = EFBIG;
      return false;
    }
    // One byte past the limit tells a file of exactly `limit` from a longer one.
    const std::size_t step = std::min(kStep, limit + 1 - taken);
    out.resize(start + taken + step);
    const ssize_t n = ::read(fd, out.data() + start + taken, step);
    out.resize(start + taken + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::string errnoText(std::string_view what, int err) {
  std::string t(what);
  return t.append(": ").append(std::strerror(err));
}

}  // namespace nimbrel
