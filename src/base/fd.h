// An owning file descriptor: closed when its owner goes, moved and never copied.
#pragma once

#include <unistd.h>

#include <utility>

namespace nimbrel {

class uniqueFd {
 public:
  uniqueFd() = default;
  // Takes ownership of `fd`; a negative value holds nothing.
  explicit uniqueFd(int fd) noexcept : fd_(fd) {}
  ~uniqueFd() { reset(); }
  uniqueFd(uniqueFd&& o) noexcept : fd_(o.release()) {}
  uniqueFd& operator=(uniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor and reports how that went: false (errno set) when the
  // close failed, which for a written file can be the first sign of a lost write.
  bool close() noexcept {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace nimbrel
