#include "programs/rulestext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/io.h"

namespace nimbrel {

std::string readRulesText(const std::string& path, std::string& text) {
  const auto fault = [&path](int e) { return errnoText("cannot read the rules file " + path, e); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fault(errno);
  char buf[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fault(e);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace nimbrel
