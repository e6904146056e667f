#include "relay/spool.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "relay/log.h"

namespace nimbrel::relay {
namespace {

std::string fileName(std::chrono::system_clock::time_point arrival, std::uint64_t seq) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
  char name[80];
  std::snprintf(name, sizeof name, "%s.%06lldZ-%010llu.hl7", stamp, static_cast<long long>(us % 1000000),
                static_cast<unsigned long long>(seq));
  return name;
}

}  // namespace

spool::spool(std::string dir) : dir_(std::move(dir)) {
  fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0 || ::faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS) != 0)
    error_ = "cannot write to the directory " + dir_ + ": " + std::strerror(errno);
}

// Gives the temporary file its name unless that name exists. A file system
// without RENAME_NOREPLACE (NFS, for one) gets a hard link and an unlink.
bool spool::publish(const std::string& temp, const std::string& name) const {
  if (::renameat2(fd_, temp.c_str(), fd_, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  if (::linkat(fd_, temp.c_str(), fd_, name.c_str(), 0) != 0) return false;
  ::unlinkat(fd_, temp.c_str(), 0);
  return true;
}

spool::~spool() {
  if (fd_ >= 0) ::close(fd_);
}

std::string spool::store(std::string_view bytes, std::chrono::system_clock::time_point arrival, std::string& error) {
  for (;;) {
    const std::string name = fileName(arrival, seq_.fetch_add(1, std::memory_order_relaxed) + 1);
    const std::string temp = "." + name + ".tmp";
    const int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = "cannot create " + dir_ + "/" + temp + ": " + std::strerror(errno);
      return {};
    }
    const bool whole = writeAll(fd, bytes);
    const bool written = whole && ::fsync(fd) == 0;
    const int writeErrno = errno;
    if (whole && !written) flushFailures_.fetch_add(1, std::memory_order_relaxed);
    if (::close(fd) != 0 || !written) {
      error = "cannot write " + dir_ + "/" + temp + ": " + std::strerror(written ? errno : writeErrno);
      ::unlinkat(fd_, temp.c_str(), 0);
      return {};
    }
    if (!publish(temp, name)) {
      const int renameErrno = errno;
      ::unlinkat(fd_, temp.c_str(), 0);
      if (renameErrno == EEXIST) continue;  // left by an earlier run with the same arrival time and number
      error = "cannot rename " + dir_ + "/" + temp + " to " + name + ": " + std::strerror(renameErrno);
      return {};
    }
    if (::fsync(fd_) != 0) {
      flushFailures_.fetch_add(1, std::memory_order_relaxed);
      error = "cannot flush the directory " + dir_ + ": " + std::strerror(errno);
      return {};
    }
    return name;
  }
}

}  // namespace nimbrel::relay
