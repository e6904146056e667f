// The relay's salt, read from a file so that it never shows in the process list.
#pragma once

#include <string>

namespace nimbrel::relay {

struct saltFile {
  std::string salt;     // the content without its trailing line feeds
  std::string error;    // non-empty: the relay must not start
  std::string warning;  // non-empty: starts, but the file is readable by others
};

// Reads `path` as `nimbrel -salt "$(cat path)"` would see it: every trailing line
// feed removed, nothing else changed. Refuses a file that cannot be read, one that
// is empty after that, and one holding a NUL byte (which no command line can
// carry); warns when group or others may read it.
saltFile readSaltFile(const std::string& path);

}  // namespace nimbrel::relay
