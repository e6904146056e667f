#include "cli/atomicwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/fatal.h"
#include "cli/files.h"
#include "cli/paths.h"

namespace nimbrel::cli {
namespace {

// Hidden, recognisable, and with an extension no default set takes. Long names
// are shortened so the temporary name still fits the file system's limit.
std::string tempTemplate(const std::string& target) {
  constexpr std::size_t kMaxStem = 200;
  std::string t = dirName(target);
  t.append("/.").append(baseName(target).substr(0, kMaxStem)).append(".nimbrel-tmp-XXXXXX");
  return t;
}

// There is no old content worth protecting in a device or a pipe, and
// renaming over it would replace the special file itself.
std::string writeThrough(const std::string& target, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errnoText("write " + target);
  std::string err = writeAll(fd, bytes) ? std::string() : errnoText("write " + target);
  if (::close(fd) != 0 && err.empty()) err = errnoText("write " + target);
  return err;
}

// Owner first: changing it may clear mode bits that fchmod then sets.
bool fill(int fd, std::string_view bytes, const struct stat* old, const replaceOptions& o) {
  if (old != nullptr && o.keepOwner && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    // Only a privileged process may give a file away; otherwise it stays ours.
    [[maybe_unused]] const int given = ::fchown(fd, old->st_uid, old->st_gid);
  }
  const mode_t mode = old != nullptr ? (old->st_mode & 0777) : (0644 & ~o.umask);
  return ::fchmod(fd, mode) == 0 && writeAll(fd, bytes);
}

}  // namespace

std::string replaceFile(const std::string& path, std::string_view bytes, const replaceOptions& o) {
  std::string target = path;
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    if (!resolveLinks(path, target)) return errnoText("write " + path);
    exists = ::stat(target.c_str(), &st) == 0;
  }
  if (!exists && errno != ENOENT) return errnoText("write " + target);
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return errnoText("write " + target);
  }
  if (exists && !S_ISREG(st.st_mode)) return writeThrough(target, bytes);

  std::string tmp = tempTemplate(target);
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errnoText("create temporary file in " + dirName(target));
  std::string err;
  if (!fill(fd, bytes, exists ? &st : nullptr, o)) err = errnoText("write " + target);
  if (::close(fd) != 0 && err.empty()) err = errnoText("write " + target);
  if (err.empty() && ::rename(tmp.c_str(), target.c_str()) != 0) err = errnoText("write " + target);
  if (!err.empty()) ::unlink(tmp.c_str());
  return err;
}

}  // namespace nimbrel::cli
