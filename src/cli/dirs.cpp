#include "cli/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/io.h"
#include "cli/paths.h"
#include "cli/tempnames.h"

namespace nimbrel::cli {
namespace {

int openPath(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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

openDir* dirTable::find(const std::string& path, bool create, uniqueFd& fd, std::string& err) {
  std::lock_guard<std::mutex> lock(m_);
  bool made = false;
  fd.reset(openPath(AT_FDCWD, path));
  if (!fd && !create) {
    err = errnoText("create temporary file in " + path);
    return nullptr;
  }
  if (!fd) {
    err = makeDir(path, errno, made);
    if (!err.empty()) return nullptr;
    fd.reset(openPath(AT_FDCWD, path));
    if (!fd) {
      err = errnoText("mkdir " + path);
      return nullptr;
    }
  }
  std::unique_ptr<openDir>& d = dirs_[path];
  if (d == nullptr) {
    d = std::make_unique<openDir>();
    d->path = path;
    prepare(*d, fd.get(), made);
  }
  return d.get();
}

}  // namespace nimbrel::cli
