// The directories a batch run writes into: each created (in the output tree)
// and examined once, then worked in through descriptors (openat, linkat,
// renameat relative to them) rather than by full path. Below the output
// directory, no symbolic link is followed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fd.h"

namespace nimbrel::cli {

// What the writers in one directory share.
struct openDir {
  enum : int { unknown, yes, no };
  using leftoverMap = std::unordered_map<std::string, std::vector<std::string>>;

  std::string path;  // as the jobs name it, for error texts
  // ext4 forces out the blocks of a file renamed over another (auto_da_alloc)
  // unless they were reserved before the write; elsewhere reserving only costs.
  bool reserveBlocks = false;
  std::atomic<int> unnamed{unknown};  // whether O_TMPFILE works here; the first write finds out
  // Leftovers of an earlier, interrupted run, by stem, listed before any
  // writer of this run was let in. None in a directory this run made.
  leftoverMap leftovers;
};

// Shared by every worker; safe to call from all of them at once. Only the
// workers hold directory descriptors, one each, so a tree of any number of
// directories stays far from the limit of open files.
class dirTable {
 public:
  // `root`, when given, is the output directory: it is reached as named (it may
  // be a link, the user chose it), but each directory below it is opened
  // relative to its parent with no link followed, so that a link planted in the
  // tree cannot send a result elsewhere.
  explicit dirTable(std::string root = {});
  dirTable(const dirTable&) = delete;
  dirTable& operator=(const dirTable&) = delete;

  // The directory `path`, to write into, and in `fd` a descriptor (O_PATH) of
  // it for the caller to close. With `create`, it and every missing parent are
  // made first (0755 under the umask), once in the run; on failure `err` is
  // "mkdir <dir>: <why>" for the directory that could not be made or is in the
  // way. Without, a missing directory fails with "create temporary file in
  // <path>: <why>". Below the root, a symbolic link where a directory should be
  // fails with "mkdir <dir>: a symbolic link stands where a directory should
  // be". Returns null on failure. Entries live as long as the table.
  openDir* find(const std::string& path, bool create, uniqueFd& fd, std::string& err);

 private:
  // The part of `path` below the root, "" for the root itself; false when
  // `path` is not the root or below it.
  bool below(const std::string& path, std::string_view& rel) const;
  // Opens `rel` below the root, one element at a time, creating what is
  // missing when `create`. `made` tells whether the last element was made now.
  std::string openBelow(std::string_view rel, bool create, uniqueFd& fd, bool& made);

  const std::string root_;  // cleaned; empty when links are followed everywhere
  std::mutex m_;
  std::unordered_map<std::string, std::unique_ptr<openDir>> dirs_;
};

}  // namespace nimbrel::cli
