#include "cli/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/paths.h"

namespace nimbrel::cli {
namespace {

// Reads until `data` is full or the file ends; false on a read error.
bool readInto(int fd, std::string& data, std::size_t& got) {
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string errnoText(std::string_view what) {
  std::string t(what);
  t.append(": ").append(std::strerror(errno));
  return t;
}

std::string readWhole(const std::string& path, std::string& data) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoText("open");
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    std::string err = errnoText("stat");
    ::close(fd);
    return err;
  }
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  bool ok = readInto(fd, data, got);
  // A regular file's size is what there is to read. Elsewhere it is only a
  // hint (pipes and many special files report 0): read on in small pieces to
  // the end, so that an exact size never costs a copy.
  const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  char more[65536];
  while (ok && !sized && got == data.size()) {
    const ssize_t n = ::read(fd, more, sizeof more);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data.append(more, static_cast<std::size_t>(n));
    got = data.size();
  }
  std::string err = ok ? std::string() : errnoText("read");
  ::close(fd);
  data.resize(got);
  return err;
}

std::string makeDirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    errno = ENOTDIR;
    return errnoText("mkdir " + dir);
  }
  const std::string parent = dirName(dir);
  if (parent != dir) {
    std::string err = makeDirs(parent);
    if (!err.empty()) return err;
  }
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
  const int saved = errno;
  // Another worker may have made it in the meantime.
  if (saved == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  errno = saved;
  return errnoText("mkdir " + dir);
}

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
    if (link.starts_with('/') || p.find('/') == std::string::npos) {
      p.assign(link);
    } else {
      p = dirName(p).append("/").append(link);
    }
  }
  errno = ELOOP;
  return false;
}

bool entryOf(const std::string& path, entryId& id) {
  std::string target;
  if (!resolveLinks(path, target)) return false;
  struct stat st;
  if (::stat(dirName(target).c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino, baseName(target)};
  return true;
}

}  // namespace nimbrel::cli
