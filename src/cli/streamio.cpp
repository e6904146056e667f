#include "cli/streamio.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cli/fatal.h"

namespace nimbrel::cli {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// Gathers output into writes of about one chunk; remembers the first failure and
// drops everything after it.
class fdSink final : public sink {
 public:
  explicit fdSink(int fd) : fd_(fd) { buf_.reserve(kChunk); }

  void write(std::string_view bytes) override {
    if (errno_ != 0 || fd_ < 0) return;
    if (buf_.size() + bytes.size() > kChunk) {
      flush();
      if (bytes.size() >= kChunk) {
        if (!writeAll(fd_, bytes)) errno_ = errno;
        return;
      }
    }
    buf_.append(bytes);
  }

  // False, with errno set, when a write failed now or before.
  bool flush() {
    if (errno_ == 0 && !buf_.empty() && !writeAll(fd_, buf_)) errno_ = errno;
    buf_.clear();
    errno = errno_;
    return errno_ == 0;
  }

 private:
  int fd_;
  int errno_ = 0;
  std::string buf_;
};

std::string errorText(std::string_view what, int err) {
  std::string t(what);
  return t.append(": ").append(std::strerror(err));
}

}  // namespace

streamResult streamThrough(int in, std::string_view inName, const deidentifier& d, int out,
                           std::string_view outName, report* counts) {
  streamResult res;
  stream s = counts == nullptr ? stream(d) : stream(d, *counts);
  fdSink sink(out);
  const std::unique_ptr<char[]> chunk(new char[kChunk]);
  const std::string writeWhat = std::string("write ").append(outName);
  for (;;) {
    const ssize_t n = ::read(in, chunk.get(), kChunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // What went out is whole messages; the message being read is dropped.
      res.err = sink.flush() ? errorText(inName, err) : errorText(writeWhat, errno);
      return res;
    }
    res.read += static_cast<std::size_t>(n);
    res.err = s.feed(std::string_view(chunk.get(), static_cast<std::size_t>(n)), sink);
    if (!res.err.empty()) {
      sink.flush();
      return res;
    }
  }
  res.err = s.finish(sink);
  if (!sink.flush() && res.err.empty()) res.err = errorText(writeWhat, errno);
  return res;
}

}  // namespace nimbrel::cli
