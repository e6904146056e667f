#include "cli/atomicwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "base/io.h"
#include "base/splitmix.h"
#include "cli/files.h"
#include "cli/paths.h"
#include "cli/tempnames.h"

namespace nimbrel::cli {
namespace {

// Pieces smaller than this are gathered before they are written.
constexpr std::size_t kGather = 1 << 16;
constexpr int kTries = 100;

enum linkMode : int { byEmptyPath, byProc };

// The error numbers by which a file system says it has no unnamed files.
bool noUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// All of the file `from`, from its start, into `to`.
bool copyAll(int from, int to) {
  char buf[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!writeAll(to, std::string_view(buf, static_cast<std::size_t>(n)))) return false;
    at += n;
  }
}

}  // namespace

resultWriter::resultWriter(dirTable& dirs, const writeOptions& o)
    : dirs_(dirs),
      o_(o),
      uid_(::geteuid()),
      gid_(::getegid()),
      linkMode_(o.linkThroughProc ? byProc : byEmptyPath),
      out_(kGather),
      draws_(std::random_device{}()) {}

resultWriter::~resultWriter() { abort(); }

openDir* resultWriter::dir(const std::string& path, bool create, std::string& err) {
  if (last_ != nullptr && last_->path == path) return last_;
  uniqueFd fd;
  openDir* d = dirs_.find(path, create, fd, err);
  if (d == nullptr) return nullptr;
  last_ = d;
  lastFd_ = std::move(fd);
  return d;
}

std::string resultWriter::beginNew(const std::string& path, std::size_t sizeHint) {
  abort();
  std::string err;
  openDir* d = dir(dirName(path), true, err);
  return d == nullptr ? err : beginIn(*d, baseName(path), path, nullptr, sizeHint);
}

std::string resultWriter::beginAt(const std::string& path, std::size_t sizeHint) {
  abort();
  std::string target = path;
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    if (!resolveLinks(path, target)) return errnoText("write " + path);
    exists = ::stat(target.c_str(), &st) == 0;
  }
  if (!exists && errno != ENOENT) return errnoText("write " + target);
  if (exists) return beginOver(target, st, sizeHint);
  std::string err;
  openDir* d = dir(dirName(target), false, err);
  return d == nullptr ? err : beginIn(*d, baseName(target), target, nullptr, sizeHint);
}

std::string resultWriter::beginOver(const std::string& target, const struct stat& st, std::size_t sizeHint) {
  abort();
  if (!S_ISREG(st.st_mode)) return beginThrough(AT_FDCWD, target, target, st, 0);
  std::string err;
  openDir* d = dir(dirName(target), false, err);
  return d == nullptr ? err : beginIn(*d, baseName(target), target, &st, sizeHint);
}

std::string resultWriter::beginReplacing(const std::string& path, std::size_t sizeHint) {
  abort();
  std::string err;
  openDir* d = dir(dirName(path), true, err);
  if (d == nullptr) return err;
  const std::string name = baseName(path);
  struct stat st;
  if (::fstatat(lastFd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return errnoText("write " + path);
    return beginIn(*d, name, path, nullptr, sizeHint);
  }
  // A link is replaced as a new file would be: the rename takes the link's name.
  if (S_ISLNK(st.st_mode)) return beginIn(*d, name, path, nullptr, sizeHint);
  if (S_ISREG(st.st_mode)) return beginIn(*d, name, path, &st, sizeHint);
  return beginThrough(lastFd_.get(), name, path, st, O_NOFOLLOW);
}

std::string resultWriter::beginThrough(int at, const std::string& name, const std::string& path,
                                       const struct stat& st, int flags) {
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return errnoText("write " + path);
  }
  // There is no old content worth protecting in a device or a pipe, and
  // renaming over it would replace the special file itself. A pipe that no one
  // reads fails at once rather than holding the worker.
  fd_.reset(::openat(at, name.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | flags));
  if (!fd_ || ::fcntl(fd_.get(), F_SETFL, 0) != 0) {
    std::string err = errnoText("write " + path);
    fd_.reset();
    return err;
  }
  how_ = how::through;
  path_ = path;
  reserved_ = 0;
  out_.reset(fd_.get());
  return {};
}

std::string resultWriter::beginIn(openDir& d, std::string_view name, const std::string& path, const struct stat* old,
                                  std::size_t sizeHint) {
  dir_ = &d;
  dirFd_ = lastFd_.get();
  name_ = name;
  path_ = path;
  reserved_ = 0;
  const mode_t mode = old != nullptr ? (old->st_mode & 0777) : 0644;
  // A file that is replaced goes by a name anyway: a rename is what replaces it.
  if (old == nullptr && !o_.namedOnly && d.unnamed.load(std::memory_order_relaxed) != openDir::no) {
    fd_.reset(::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd_) {
      d.unnamed.store(openDir::yes, std::memory_order_relaxed);
      how_ = how::unnamed;
      out_.reset(fd_.get());
      return {};
    }
    if (!noUnnamedFiles(errno)) return errnoText("create temporary file in " + d.path);
    d.unnamed.store(openDir::no, std::memory_order_relaxed);
  }
  if (!openNamed(mode)) return errnoText("create temporary file in " + d.path);
  how_ = how::named;
  out_.reset(named_.fd());
  if (old == nullptr) return {};
  // Owner first: changing it may clear mode bits that fchmod then sets.
  if (o_.keepOwner && (old->st_uid != uid_ || old->st_gid != gid_)) {
    // Only a privileged process may give a file away; otherwise it stays ours.
    [[maybe_unused]] const int given = ::fchown(fd(), old->st_uid, old->st_gid);
  }
  // The umask took bits from the new file, or an inherited ACL chose them.
  if (::fchmod(fd(), mode) != 0) return fail("write " + path);
  // Blocks reserved now are no delayed allocation that the rename over the old
  // file would force out at once. Where reserving fails, the write goes on without.
  if (d.reserveBlocks && sizeHint > 0 && ::fallocate(fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(sizeHint)) == 0) reserved_ = sizeHint;
  return {};
}

bool resultWriter::openNamed(mode_t mode) {
  for (int k = 0; k < kTries; ++k) {
    if (named_.create(dirFd_, nextTemporary(), mode)) return true;
    if (errno != EEXIST) break;
  }
  return false;
}

std::string resultWriter::nextTemporary() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Names only need to differ, O_EXCL settles clashes.
  std::uint64_t z = splitMix64(draws_);
  char six[6];
  for (char& c : six) {
    c = kChars[z % 62];
    z /= 62;
  }
  return temporaryName(name_, std::string_view(six, sizeof six));
}

std::string resultWriter::append(std::string_view chunk) {
  if (how_ == how::none) return {};
  return out_.append(chunk) ? std::string() : fail("write " + path_);
}

std::string resultWriter::fail(std::string_view what) {
  std::string err = errnoText(what);
  abort();
  return err;
}

void resultWriter::abort() {
  if (how_ == how::none) return;
  fd_.reset();
  named_.discard();
  how_ = how::none;
  out_.drop();
  temp_.clear();
}

std::string resultWriter::commit(std::string_view tail) {
  if (how_ == how::none) return {};
  if (!out_.flush(tail)) return fail("write " + path_);
  // Blocks reserved past the end would stay allocated.
  const std::uint64_t written = out_.written();
  if (reserved_ > written && ::ftruncate(fd(), static_cast<off_t>(written)) != 0) return fail("write " + path_);
  const how h = how_;
  how_ = how::none;
  std::string err;
  switch (h) {
    case how::none:
      break;
    case how::through:
      if (!fd_.close()) err = errnoText("write " + path_);
      return err;
    case how::named:
      if (!named_.commit(name_, false)) err = errnoText("write " + path_);
      break;
    case how::unnamed:
      err = linkInPlace();
      fd_.reset();
      break;
  }
  temp_.clear();
  if (err.empty()) removeLeftovers();
  return err;
}

// The name was free when the run looked; if something took it since, the
// result replaces it, as a rename would have.
std::string resultWriter::linkInPlace() {
  if (linkUnnamed(name_)) return {};
  if (errno == EEXIST) {
    for (int k = 0; k < kTries; ++k) {
      temp_ = nextTemporary();
      if (linkUnnamed(temp_)) return renameInPlace();
      if (errno != EEXIST) break;
    }
    return errnoText("write " + path_);
  }
  if (errno != ENOENT) return errnoText("write " + path_);
  // Neither way of linking works here: the bytes go to a named file instead.
  dir_->unnamed.store(openDir::no, std::memory_order_relaxed);
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0 || !openNamed(st.st_mode & 0777))
    return errnoText("create temporary file in " + dir_->path);
  if (!copyAll(fd_.get(), named_.fd())) {
    std::string err = errnoText("write " + path_);
    named_.discard();
    return err;
  }
  return named_.commit(name_, false) ? std::string() : errnoText("write " + path_);
}

bool resultWriter::linkUnnamed(const std::string& name) {
  if (linkMode_ == byEmptyPath) {
    if (::linkat(fd_.get(), "", dirFd_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // What a process without CAP_DAC_READ_SEARCH gets.
    if (errno != ENOENT) return false;
  }
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_.get());
  if (::linkat(AT_FDCWD, proc, dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  linkMode_ = byProc;
  return true;
}

std::string resultWriter::renameInPlace() {
  if (::renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) == 0) return {};
  std::string err = errnoText("write " + path_);
  ::unlinkat(dirFd_, temp_.c_str(), 0);
  return err;
}

void resultWriter::removeLeftovers() const {
  if (dir_->leftovers.empty()) return;
  const auto found = dir_->leftovers.find(std::string(temporaryStemOf(name_)));
  if (found == dir_->leftovers.end()) return;
  for (const std::string& t : found->second) ::unlinkat(dirFd_, t.c_str(), 0);
}

std::string resultWriter::writeAt(const std::string& path, std::string_view bytes) {
  std::string err = beginAt(path, bytes.size());
  return err.empty() ? commit(bytes) : err;
}

}  // namespace nimbrel::cli
