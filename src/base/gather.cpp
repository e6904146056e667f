/*
 * Sends the held bytes and the tail in one writev where the kernel takes both, and goes on from
 * the exact byte reached where it takes fewer.
 */
#include "base/gather.h"

#include <sys/uio.h>

#include <cerrno>

namespace nimbrel {

bool gatherWriter::flush(std::string_view tail) {
  iovec io[2] = {{held_.data(), held_.size()}, {const_cast<char*>(tail.data()), tail.size()}};
  iovec* at = io;
  std::size_t count = 2;
  while (count > 0 && at->iov_len == 0) ++at, --count;
  while (count > 0) {
    const ssize_t n = ::writev(fd_, at, static_cast<int>(count));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;  // taking nothing would never end
      held_.clear();
      return false;
    }
    written_ += static_cast<std::uint64_t>(n);
    // With 10 bytes held and a tail of 5, a write of 12 uses up the first entry; the 2 left over
    // move the second entry on, leaving 3 bytes to write.
    for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
      if (left >= at->iov_len) {
        left -= at->iov_len;
        ++at, --count;
      } else {
        at->iov_base = static_cast<char*>(at->iov_base) + left;
        at->iov_len -= left;
        left = 0;
      }
    }
    while (count > 0 && at->iov_len == 0) ++at, --count;
  }
  held_.clear();
  return true;
}

}  // namespace nimbrel
