// Reading a rules file whole, with a bound.
#include "programs/rulestext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/io.h"

namespace nimbrel {

std::string readRulesText(const std::string& path, std::string& text) {
  const uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd && readUpTo(fd.get(), kRulesLimit, text)) return {};
  if (errno == EFBIG) return "the rules file " + path + " is larger than the limit of 16 MiB";
  return errnoText("cannot read the rules file " + path);
}

}  // namespace nimbrel
