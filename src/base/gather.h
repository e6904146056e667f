// Gathering small pieces of output into larger writes to one descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel {

// Holds appended pieces while they total less than `gather` bytes and writes
// them, with the piece that reaches the limit, in one gathered write. Reused
// from descriptor to descriptor, keeping its buffer.
class gatherWriter {
 public:
  explicit gatherWriter(std::size_t gather) : gather_(gather) { held_.reserve(gather); }

  // Starts over on `fd`: nothing held, nothing written.
  void reset(int fd) {
    fd_ = fd;
    held_.clear();
    written_ = 0;
  }

  // Adds `bytes`, writing them and what is held once the total reaches the
  // limit. False (errno set) when a write fails; what was held is then dropped.
  bool append(std::string_view bytes) {
    if (held_.size() + bytes.size() < gather_) {
      held_.append(bytes);
      return true;
    }
    return flush(bytes);
  }

  // Writes what is held and then `tail`. False (errno set) when a write fails;
  // nothing is held afterwards either way.
  bool flush(std::string_view tail = {});

  // Forgets what is held.
  void drop() { held_.clear(); }

  // The bytes written to the descriptor since `reset`.
  std::uint64_t written() const { return written_; }

 private:
  std::size_t gather_;
  int fd_ = -1;
  std::string held_;
  std::uint64_t written_ = 0;
};

}  // namespace nimbrel
