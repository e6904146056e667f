// Reading a salt file, with a bound.
#include "programs/saltfile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/fd.h"
#include "base/io.h"

namespace nimbrel {

saltFile readSaltFile(const std::string& path) {
  saltFile s;
  if (path.empty()) {
    s.error = "the salt file name is empty";
    return s;
  }
  const uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    s.error = errnoText("cannot read the salt file " + path);
    return s;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    s.warning = "the salt file " + path + " can be read by others (mode " + mode + "); chmod 600 it";
  }
  if (!readUpTo(fd.get(), kSaltLimit, s.salt)) {
    s.error = errno == EFBIG ? "the salt file " + path + " is larger than the limit of 64 KiB"
                             : errnoText("cannot read the salt file " + path);
    // The secret must not outlive a failed read; unlike clear, this cannot be
    // optimised away.
    ::explicit_bzero(s.salt.data(), s.salt.size());
    s.salt.clear();
  }
  if (!s.error.empty()) return s;
  while (!s.salt.empty() && s.salt.back() == '\n') s.salt.pop_back();
  if (s.salt.empty()) {
    s.error = "the salt file " + path + " is empty";
  } else if (s.salt.find('\0') != std::string::npos) {
    s.error = "the salt file " + path + " holds a NUL byte, which no command line can carry";
    s.salt.clear();
  }
  return s;
}

}  // namespace nimbrel
