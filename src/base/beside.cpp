/*
 * Creates a file under a temporary name and later renames it within the same directory. A valid
 * `fd_` is what marks a file as held, so `discard` does nothing after a commit or a failure. The
 * failing steps of `commit` end in `fail`, which removes the temporary file where one is left and
 * records the step.
 */
#include "base/beside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace nimbrel {

bool besideFile::create(int dir, std::string_view temp, mode_t mode) {
  // Must come before `dir_` and `temp_` change, since it unlinks the previous file through them.
  discard();
  failed_ = step::none;
  temp_.assign(temp);
  fd_.reset(::openat(dir, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  dir_ = dir;
  return fd_.valid();
}

// A file system without RENAME_NOREPLACE (NFS, for one) gets a hard link and an
// unlink instead, which refuse an existing name just the same.
bool besideFile::rename(const std::string& name, bool keepOld) const {
  if (!keepOld) return ::renameat(dir_, temp_.c_str(), dir_, name.c_str()) == 0;
  if (::renameat2(dir_, temp_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  if (::linkat(dir_, temp_.c_str(), dir_, name.c_str(), 0) != 0) return false;
  ::unlinkat(dir_, temp_.c_str(), 0);
  return true;
}

bool besideFile::fail(step s) {
  // The unlink and the close below may overwrite errno, which the caller reads.
  const int err = errno;
  failed_ = s;
  if (s != step::syncDir) ::unlinkat(dir_, temp_.c_str(), 0);
  fd_.reset();
  errno = err;
  return false;
}

bool besideFile::commit(std::string_view name, bool keepOld) {
  if (d_ == durability::synced && ::fsync(fd_.get()) != 0) return fail(step::write);
  // The descriptor is given up even when closing fails, so `discard` could no longer remove the
  // file; `fail` unlinks it without looking at `fd_`.
  if (!fd_.close()) return fail(step::write);
  if (!rename(std::string(name), keepOld)) return fail(step::rename);
  if (d_ == durability::synced && ::fsync(dir_) != 0) return fail(step::syncDir);
  failed_ = step::none;
  return true;
}

void besideFile::discard() {
  if (!fd_.valid()) return;
  fd_.reset();
  ::unlinkat(dir_, temp_.c_str(), 0);
}

}  // namespace nimbrel
