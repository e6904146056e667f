// Whole-file reads, directory creation and link resolution, with failures as
// error texts (empty on success).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace nimbrel::cli {

// Reads the file at `path` whole into `data`, sized once from the file's status.
std::string readWhole(const std::string& path, std::string& data);

// Creates `dir` and every missing parent with permission bits 0755 under the
// umask; directories that exist already are fine.
std::string makeDirs(const std::string& dir);

// Follows `path` while it is a symbolic link and gives the path it ends at,
// which need not exist yet. False (errno set) when a link cannot be read or the
// chain is too long.
bool resolveLinks(const std::string& path, std::string& target);

// The directory entry that a write to a path replaces: the directory that
// holds the link-resolved path and the name in it.
struct entryId {
  dev_t dev = 0;
  ino_t dir = 0;
  std::string name;
  auto operator<=>(const entryId&) const = default;
};

// False when the entry's directory cannot be examined.
bool entryOf(const std::string& path, entryId& id);

// "<what>: <platform text for errno>".
std::string errnoText(std::string_view what);

}  // namespace nimbrel::cli
