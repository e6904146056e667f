#include "relay/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/beside.h"
#include "base/io.h"

namespace nimbrel::relay {
namespace {

// Fixed widths make names sort as text by time, then number: 42 microseconds past 12:00:00 UTC on
// 1 May 2024 with seq 7 gives 20240501T120000.000042Z-0000000007.hl7.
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

std::string tempName(const std::string& name) { return "." + name + ".tmp"; }

// Whether `name` is a temporary file as `store` names them: tempName of a
// fileName, each D a digit.
bool isTempName(std::string_view name) {
  constexpr std::string_view kShape = ".DDDDDDDDTDDDDDD.DDDDDDZ-DDDDDDDDDD.hl7.tmp";
  if (name.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (kShape[i] == 'D' ? (name[i] < '0' || name[i] > '9') : name[i] != kShape[i]) return false;
  return true;
}

}  // namespace

spool::spool(std::string dir) : dir_(std::move(dir)) {
  fd_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_ || ::faccessat(fd_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    error_ = errnoText("cannot write to the directory " + dir_);
    return;
  }
  // Whatever matches was left by a killed run: this one has written nothing yet.
  const int listing = ::dup(fd_.get());
  DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
  if (d == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  while (const dirent* e = ::readdir(d))
    if (isTempName(e->d_name) && ::unlinkat(fd_.get(), e->d_name, 0) == 0) ++staleRemoved_;
  ::closedir(d);
}

bool spool::writable() const {
  struct stat st {};
  return ::fstat(fd_.get(), &st) == 0 && st.st_nlink > 0 && ::faccessat(fd_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

std::string spool::store(std::string_view bytes, std::chrono::system_clock::time_point arrival, std::string& name) {
  besideFile f(durability::synced);
  for (;;) {
    name = fileName(arrival, seq_.fetch_add(1, std::memory_order_relaxed) + 1);
    const std::string temp = tempName(name);
    const std::string where = dir_ + "/" + temp;
    if (!f.create(fd_.get(), temp, 0644)) {
      if (errno == EEXIST) continue;
      return errnoText("cannot create " + where);
    }
    if (!writeAll(f.fd(), bytes)) {
      const std::string err = errnoText("cannot write " + where);
      f.discard();
      return err;
    }
    if (f.commit(name, true)) return {};
    switch (f.failed()) {
      case besideFile::step::rename:
        if (errno == EEXIST) continue;  // left by an earlier run with the same arrival time and number
        return errnoText("cannot rename " + where + " to " + name);
      case besideFile::step::syncDir:
        flushFailures_.fetch_add(1, std::memory_order_relaxed);
        return errnoText("cannot flush the directory " + dir_);
      default:  // flushing or closing the file
        flushFailures_.fetch_add(1, std::memory_order_relaxed);
        return errnoText("cannot write " + where);
    }
  }
}

}  // namespace nimbrel::relay
