#include "cli/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "cli/files.h"
#include "cli/paths.h"

namespace nimbrel::cli {
namespace {

constexpr std::size_t kMaxStem = 200;
constexpr std::string_view kMark = ".nimbrel-tmp-";
constexpr std::size_t kRandom = 6;

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int openPath(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void listLeftovers(openDir& d) {
  if (d.created) return;
  const int rd = ::openat(d.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rd < 0) return;  // unreadable: nothing known to clean up
  DIR* dir = ::fdopendir(rd);
  if (dir == nullptr) {
    ::close(rd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view stem = temporaryStem(e->d_name);
    if (!stem.empty()) d.leftovers[std::string(stem)].emplace_back(e->d_name);
  }
  ::closedir(dir);
}

// What the writers in a directory need to know, found before it is handed out
// to them, so no temporary file of this run can be among the leftovers.
void prepare(openDir& d) {
  d.listed = true;
  struct statfs fs;
  d.reserveBlocks = ::fstatfs(d.fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
  listLeftovers(d);
}

}  // namespace

std::string temporaryName(std::string_view name, std::string_view six) {
  std::string t = ".";
  t.append(name.substr(0, kMaxStem)).append(kMark).append(six);
  return t;
}

std::string_view temporaryStem(std::string_view entry) {
  const std::size_t fixed = 1 + kMark.size() + kRandom;
  if (entry.size() <= fixed || entry.front() != '.') return {};
  const std::string_view tail = entry.substr(entry.size() - kMark.size() - kRandom);
  if (!tail.starts_with(kMark)) return {};
  for (char c : tail.substr(kMark.size()))
    if (!isAlnum(c)) return {};
  return entry.substr(1, entry.size() - fixed);
}

dirTable::~dirTable() {
  for (auto& [path, d] : dirs_) ::close(d->fd);
}

openDir* dirTable::find(const std::string& path, bool create, std::string& err) {
  std::lock_guard<std::mutex> lock(m_);
  openDir* d = findLocked(path, create, err);
  if (d != nullptr && !d->listed) prepare(*d);
  return d;
}

openDir* dirTable::findLocked(const std::string& path, bool create, std::string& err) {
  if (const auto found = dirs_.find(path); found != dirs_.end()) return found->second.get();
  bool created = false;
  int fd = openPath(AT_FDCWD, path);
  if (fd < 0 && !create) {
    err = errnoText("create temporary file in " + path);
    return nullptr;
  }
  if (fd < 0) {
    const int why = errno;
    const std::string parentPath = dirName(path);
    if ((why != ENOENT && why != ENOTDIR) || parentPath == path) {
      errno = why;
      err = errnoText("mkdir " + path);
      return nullptr;
    }
    // The first directory on the way that is missing or in the way names the failure.
    const openDir* parent = findLocked(parentPath, true, err);
    if (parent == nullptr) return nullptr;
    const std::string name = baseName(path);
    if (why == ENOENT) {
      created = ::mkdirat(parent->fd, name.c_str(), 0755) == 0;
      if (!created && errno != EEXIST) {
        err = errnoText("mkdir " + path);
        return nullptr;
      }
    }
    fd = openPath(parent->fd, name);
    if (fd < 0) {
      err = errnoText("mkdir " + path);
      return nullptr;
    }
  }
  auto d = std::make_unique<openDir>();
  d->path = path;
  d->fd = fd;
  d->created = created;
  openDir* raw = d.get();
  dirs_.emplace(path, std::move(d));
  return raw;
}

}  // namespace nimbrel::cli
