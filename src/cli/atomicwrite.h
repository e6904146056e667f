// Writing a result so that its destination never holds a partial file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace nimbrel::cli {

struct replaceOptions {
  mode_t umask = 022;      // applied to 0644 for a file that does not exist yet
  bool keepOwner = false;  // give the new file the old one's owner and group
};

// Makes `path` hold `bytes`: written whole to a temporary file beside the
// destination, then renamed over it, so the destination keeps either its old
// content or all of the new. An existing file keeps its permission bits; a
// symbolic link stays and its target is replaced; an existing special file
// (a device, a pipe) is written through instead. On failure the temporary
// file is gone and the error text names the destination.
std::string replaceFile(const std::string& path, std::string_view bytes, const replaceOptions& o);

}  // namespace nimbrel::cli
