#include "cli/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/io.h"
#include "cli/paths.h"
#include "cli/tempnames.h"

namespace nimbrel::cli {
namespace {

int openPath(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The directory `name` in `at`, failing (ELOOP or ENOTDIR) where `name` is a
// symbolic link.
int openBeneath(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void listLeftovers(openDir& d, int fd) {
  uniqueFd rd(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rd) return;  // unreadable: nothing known to clean up
  DIR* dir = ::fdopendir(rd.get());
  if (dir == nullptr) return;
  rd.release();  // the stream owns it now
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view stem = temporaryStem(e->d_name);
    if (!stem.empty()) d.leftovers[std::string(stem)].emplace_back(e->d_name);
  }
  ::closedir(dir);
}

// What the writers in a directory need to know, found before it is handed out
// to them, so no temporary file of this run can be among the leftovers.
void prepare(openDir& d, int fd, bool made) {
  struct statfs fs;
  d.reserveBlocks = ::fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
  if (!made) listLeftovers(d, fd);  // one this run made holds nothing
}

}  // namespace

// Makes the directory `path`, which could not be opened for `why`, and its
// missing parents. The text names the first directory that is missing and
// cannot be made, or that is in the way.
std::string makeDir(const std::string& path, int why, bool& made) {
  const std::string parent = dirName(path);
  if ((why != ENOENT && why != ENOTDIR) || parent == path) {
    errno = why;
    return errnoText("mkdir " + path);
  }
  if (!uniqueFd(openPath(AT_FDCWD, parent)).valid()) {
    bool parentMade = false;
    std::string err = makeDir(parent, errno, parentMade);
    if (!err.empty()) return err;
  }
  if (why == ENOTDIR) {
    errno = why;  // the parent is fine, so `path` itself is in the way
    return errnoText("mkdir " + path);
  }
  made = ::mkdir(path.c_str(), 0755) == 0;
  return made || errno == EEXIST ? std::string() : errnoText("mkdir " + path);
}

namespace {

// Opens `path` as named, links followed, making it and its missing parents
// when `create`.
std::string openAsNamed(const std::string& path, bool create, uniqueFd& fd, bool& made) {
  fd.reset(openPath(AT_FDCWD, path));
  if (fd) return {};
  if (!create) return errnoText("create temporary file in " + path);
  std::string err = makeDir(path, errno, made);
  if (!err.empty()) return err;
  fd.reset(openPath(AT_FDCWD, path));
  return fd ? std::string() : errnoText("mkdir " + path);
}

}  // namespace

dirTable::dirTable(std::string root) : root_(root.empty() ? std::string() : clean(root)) {}

bool dirTable::below(const std::string& path, std::string_view& rel) const {
  return !root_.empty() && within(root_, path, rel);
}

std::string dirTable::openBelow(std::string_view rel, bool create, uniqueFd& fd, bool& made) {
  std::string err = openAsNamed(root_, create, fd, made);
  const auto failed = [&](std::size_t end, int why) {
    return errnoText((create ? "mkdir " : "create temporary file in ") + join({root_, rel.substr(0, end)}), why);
  };
  for (std::size_t at = 0; err.empty() && at < rel.size();) {
    const std::size_t end = std::min(rel.find('/', at), rel.size());
    const std::string name(rel.substr(at, end - at));
    at = end + 1;
    uniqueFd next(openBeneath(fd.get(), name));
    made = false;
    if (!next && errno == ENOENT && create) {
      made = ::mkdirat(fd.get(), name.c_str(), 0755) == 0;
      if (!made && errno != EEXIST) return failed(end, errno);
      next.reset(openBeneath(fd.get(), name));
    }
    if (!next) {
      const int why = errno;
      struct stat st;
      if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return "mkdir " + join({root_, rel.substr(0, end)}) + ": a symbolic link stands where a directory should be";
      return failed(end, why);
    }
    fd = std::move(next);
  }
  return err;
}

openDir* dirTable::find(const std::string& path, bool create, uniqueFd& fd, std::string& err) {
  std::lock_guard<std::mutex> lock(m_);
  bool made = false;
  std::string_view rel;
  err = below(path, rel) ? openBelow(rel, create, fd, made) : openAsNamed(path, create, fd, made);
  if (!err.empty()) return nullptr;
  std::unique_ptr<openDir>& d = dirs_[path];
  if (d == nullptr) {
    d = std::make_unique<openDir>();
    d->path = path;
    prepare(*d, fd.get(), made);
  }
  return d.get();
}

}  // namespace nimbrel::cli
