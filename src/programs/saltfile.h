// A salt read from a file, so that it never shows in the process list or a shell's
// history. `nimbrel -salt-file` and `nimbrel-mllp --salt-file` both read it here,
// so the two programs derive the same fake values from the same file.
#pragma once

#include <cstddef>
#include <string>

namespace nimbrel {

struct saltFile {
  std::string salt;     // the content without its trailing line feeds
  std::string error;    // non-empty: the program must not run
  std::string warning;  // non-empty: runs, but the file is readable by others
};

// The largest salt file read: a salt needs a few dozen bytes.
inline constexpr std::size_t kSaltLimit = std::size_t{64} << 10;

// Reads `path` as `nimbrel -salt "$(cat path)"` would see it: every trailing line
// feed removed, nothing else changed. Refuses an empty name, a file that cannot be
// read, one larger than 64 KiB, one that is empty after that, and one holding a
// NUL byte (which no command line can carry); warns when group or others may read
// it. The texts name the file and carry no program prefix.
saltFile readSaltFile(const std::string& path);

}  // namespace nimbrel
