// Whole-file reads and link resolution, with failures as error texts (empty on
// success).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/fd.h"

namespace nimbrel::cli {

// Inputs at most this large are read whole; larger ones, and those of unknown
// size (pipes, devices), go through the stream engine, so memory is bounded by
// the work rather than by the input.
inline constexpr std::size_t kWholeFileLimit = std::size_t{64} << 20;

// Opens the input `path` for reading into `fd`, `st` receiving its status
// (links followed). A `walked` path, found by walking a tree, must be a regular
// file: anything else (a pipe, socket, device, a link to one, a dangling link)
// fails with "not a regular file" and is not opened where a look shows it; it
// is opened without waiting, so that a file swapped for a pipe after the walk
// cannot hold the run. A path named by
// the user is opened as it is, a pipe included. Error texts: "open: <why>",
// "stat: <why>", "not a regular file".
std::string openInput(const std::string& path, bool walked, uniqueFd& fd, struct stat& st);

// Whether an input of status `st` is read whole rather than streamed.
bool readWhole(const struct stat& st);

// One worker's buffer for whole input files, reused from file to file so that
// reading costs no allocation and no clearing.
class inputBuffer {
 public:
  // Reads the file at `path` whole, as a path named by the user: one status
  // call sizes the buffer, one read loop fills it. `st` receives the status of
  // the file read (links followed).
  std::string read(const std::string& path, struct stat& st);
  // The same for the open `fd`, whose status `st` was just read.
  std::string read(int fd, const struct stat& st);
  std::string_view bytes() const { return {data_.get(), size_}; }
  // Gives the memory back after a file far larger than most.
  void trim();

 private:
  bool reserve(std::size_t n);

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Follows `path` while it is a symbolic link and gives the path it ends at,
// which need not exist yet. False (errno set) when a link cannot be read or the
// chain is too long.
bool resolveLinks(const std::string& path, std::string& target);

// Whether `path`, links followed, is the regular file that `fd` is open on.
bool isFileOf(const std::string& path, int fd);
// Whether `a` and `b`, links followed, are one regular file.
bool sameFile(const std::string& a, const std::string& b);

// The directory entry that a write to a path replaces: the directory that
// holds the link-resolved path and the name in it.
struct entryId {
  dev_t dev = 0;
  ino_t dir = 0;
  std::string name;
  auto operator<=>(const entryId&) const = default;
};

// Entries of paths, with each directory examined once.
class entryIds {
 public:
  // The entry that a write to `path` replaces; `plain` when `path` is known to
  // be no symbolic link. `target`, when given, receives the path with links
  // resolved. False when a link or the entry's directory cannot be examined.
  bool find(const std::string& path, bool plain, entryId& id, std::string* target = nullptr);

 private:
  std::unordered_map<std::string, std::pair<dev_t, ino_t>> dirs_;
};

}  // namespace nimbrel::cli
