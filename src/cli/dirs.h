// The directories a batch run writes into, each opened (and, in the output
// tree, created) once and then used through its descriptor.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel::cli {

// The hidden name of a result being written under `name`: ".<name>.nimbrel-tmp-"
// and six letters or digits. Only the first 200 bytes of `name` are kept, so
// the temporary name still fits the file system's limit.
std::string temporaryName(std::string_view name, std::string_view six);

// The stem (the kept part of the name) of a temporary name, or "" when `entry`
// is no such name.
std::string_view temporaryStem(std::string_view entry);

// One opened directory. The descriptor is an O_PATH one: good for the *at
// calls, never for reading.
struct openDir {
  enum : int { unknown, yes, no };
  using leftoverMap = std::unordered_map<std::string, std::vector<std::string>>;

  std::string path;  // as the jobs name it, for error texts
  int fd = -1;
  bool created = false;  // by this run, so it held nothing
  bool listed = false;   // prepared for writing: the fields below are set
  // ext4 forces out the blocks of a file renamed over another (auto_da_alloc)
  // unless they were reserved before the write; elsewhere reserving only costs.
  bool reserveBlocks = false;
  std::atomic<int> unnamed{unknown};  // whether O_TMPFILE works here; the first write finds out
  // Leftovers of an earlier, interrupted run, by stem. Fixed once the
  // directory is handed out for writing.
  leftoverMap leftovers;
};

// Shared by every worker; safe to call from all of them at once. Entries live
// as long as the table.
class dirTable {
 public:
  dirTable() = default;
  ~dirTable();
  dirTable(const dirTable&) = delete;
  dirTable& operator=(const dirTable&) = delete;

  // The directory `path`, to write into. With `create`, it and every missing parent are made
  // first (0755 under the umask); on failure `err` is "mkdir <dir>: <why>" for
  // the directory that could not be made. Without, a missing directory fails
  // with "create temporary file in <path>: <why>". Returns null on failure.
  openDir* find(const std::string& path, bool create, std::string& err);

 private:
  openDir* findLocked(const std::string& path, bool create, std::string& err);

  std::mutex m_;
  std::unordered_map<std::string, std::unique_ptr<openDir>> dirs_;
};

}  // namespace nimbrel::cli
