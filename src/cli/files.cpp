#include "cli/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/fd.h"
#include "base/io.h"
#include "cli/paths.h"

namespace nimbrel::cli {
namespace {

// Kept across files up to this size; a larger buffer goes after its file.
constexpr std::size_t kKeep = kWholeFileLimit;
// What a read without a usable size asks for at a time.
constexpr std::size_t kStep = std::size_t{64} << 10;

}  // namespace

// Only the size_ bytes already read move to the new block. On failure the old block and its
// contents stay, and errno is set because read builds its error text from it.
bool inputBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return true;
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[n]);
  if (bigger == nullptr) {
    errno = ENOMEM;
    return false;
  }
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = n;
  return true;
}

void inputBuffer::trim() {
  if (capacity_ <= kKeep) return;
  data_.reset();
  capacity_ = size_ = 0;
}

std::string openInput(const std::string& path, bool walked, uniqueFd& fd, struct stat& st) {
  struct stat entry;
  // Opening a device can act on it (a tape rewinds, a watchdog starts): a walk
  // does not open what is plainly no regular file. What is swapped in after
  // this look is caught by the descriptor's status below, without waiting.
  if (walked && ::stat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) return "not a regular file";
  fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (walked ? O_NONBLOCK : 0)));
  if (!fd) {
    // A dangling link, or a socket, which open refuses.
    if (walked && (errno == ENOENT || errno == ENXIO) && ::lstat(path.c_str(), &entry) == 0)
      return "not a regular file";
    return errnoText("open");
  }
  if (::fstat(fd.get(), &st) != 0) return errnoText("stat");
  if (walked && !S_ISREG(st.st_mode)) return "not a regular file";
  return {};
}

bool readWhole(const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kWholeFileLimit;
}

std::string inputBuffer::read(const std::string& path, struct stat& st) {
  size_ = 0;
  uniqueFd fd;
  const std::string err = openInput(path, false, fd, st);
  return err.empty() ? read(fd.get(), st) : err;
}

std::string inputBuffer::read(int fd, const struct stat& st) {
  size_ = 0;
  std::string err;
  // A regular file's size is what there is to read. Elsewhere it is only a
  // hint (pipes and many special files report 0): read on to the end.
  const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  const std::size_t want = sized ? static_cast<std::size_t>(st.st_size) : kStep;
  if (!reserve(want)) err = errnoText("read");
  while (err.empty()) {
    if (size_ == capacity_) {
      if (sized) break;
      if (!reserve(capacity_ * 2)) {
        err = errnoText("read");
        break;
      }
    }
    const ssize_t n = ::read(fd, data_.get() + size_, (sized ? want : capacity_) - size_);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) err = errnoText("read");
      continue;
    }
    size_ += static_cast<std::size_t>(n);
    if (sized && size_ == want) break;
  }
  return err;
}

// A missing final name is a success, so a dangling link yields the path its target would have.
// `target` is set only on success.
bool resolveLinks(const std::string& path, std::string& target) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    const int rc = ::lstat(p.c_str(), &st);
    if (rc != 0 && errno != ENOENT) return false;
    if (rc != 0 || !S_ISLNK(st.st_mode)) {
      target = std::move(p);
      return true;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n < 0) return false;
    const std::string_view link(buf, static_cast<std::size_t>(n));
    // A relative link counts from the directory holding it: a/b pointing to ../c becomes a/../c.
    if (link.starts_with('/') || p.find('/') == std::string::npos) {
      p.assign(link);
    } else {
      p = dirName(p).append("/").append(link);
    }
  }
  errno = ELOOP;
  return false;
}

namespace {
// Special files never match, even against themselves.
bool sameRegular(const struct stat& a, const struct stat& b) {
  return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

bool isFileOf(const std::string& path, int fd) {
  struct stat a;
  struct stat b;
  return ::stat(path.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && sameRegular(a, b);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sameRegular(sa, sb);
}

// Only the directory must exist, not the entry. Its status is read once per spelling and kept in
// dirs_; two spellings of one directory still give equal ids.
bool entryIds::find(const std::string& path, bool plain, entryId& id, std::string* target) {
  std::string resolved;
  if (plain) {
    resolved = path;
  } else if (!resolveLinks(path, resolved)) {
    return false;
  }
  const std::string dir = dirName(resolved);
  auto found = dirs_.find(dir);
  if (found == dirs_.end()) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return false;
    found = dirs_.emplace(dir, std::make_pair(st.st_dev, st.st_ino)).first;
  }
  id = {found->second.first, found->second.second, baseName(resolved)};
  if (target != nullptr) *target = std::move(resolved);
  return true;
}

}  // namespace nimbrel::cli
