#include "cli/streamio.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/gather.h"
#include "base/io.h"

namespace nimbrel::cli {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// Gathers output into writes of about one chunk; remembers the first failure and
// drops everything after it.
class fdSink final : public sink {
 public:
  // A negative `fd` takes everything and writes nothing.
  explicit fdSink(int fd) : out_(kChunk), discard_(fd < 0) { out_.reset(fd); }

  void write(std::string_view bytes) override {
    if (errno_ == 0 && !discard_ && !out_.append(bytes)) errno_ = errno;
  }

  // False, with errno set, when a write failed now or before.
  bool flush() {
    if (errno_ == 0 && !out_.flush()) errno_ = errno;
    out_.drop();
    errno = errno_;
    return errno_ == 0;
  }

 private:
  gatherWriter out_;
  bool discard_;
  int errno_ = 0;
};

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
      res.err = sink.flush() ? errnoText(inName, err) : errnoText(writeWhat);
      return res;
    }
    res.read += static_cast<std::size_t>(n);
    if (status fed = s.feed(std::string_view(chunk.get(), static_cast<std::size_t>(n)), sink); !fed.ok()) {
      sink.flush();
      res.err = std::move(fed.text);
      return res;
    }
  }
  res.err = s.finish(sink).text;
  if (!sink.flush() && res.err.empty()) res.err = errnoText(writeWhat);
  return res;
}

}  // namespace nimbrel::cli
