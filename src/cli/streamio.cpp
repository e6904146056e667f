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
// drops everything after it. Whole messages go out even when the input failed.
class fdOutlet final : public outlet {
 public:
  // A negative `fd` takes everything and writes nothing.
  fdOutlet(int fd, std::string_view name) : out_(kChunk), discard_(fd < 0), name_(name) { out_.reset(fd); }

  void write(std::string_view bytes) override {
    if (errno_ == 0 && !discard_ && !out_.append(bytes)) errno_ = errno;
  }

  std::string close(bool) override {
    if (errno_ == 0 && !out_.flush()) errno_ = errno;
    out_.drop();
    return errno_ == 0 ? std::string() : errnoText(std::string("write ").append(name_), errno_);
  }

 private:
  gatherWriter out_;
  bool discard_;
  std::string_view name_;
  int errno_ = 0;
};

}  // namespace

streamResult streamThrough(int in, std::string_view inName, const deidentifier& d, outlet& out, report* counts) {
  streamResult res;
  stream s = counts == nullptr ? stream(d) : stream(d, *counts);
  const std::unique_ptr<char[]> chunk(new char[kChunk]);
  for (;;) {
    const ssize_t n = ::read(in, chunk.get(), kChunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // What went out is whole messages; the message being read is dropped.
      res.err = out.close(false);
      if (res.err.empty()) res.err = errnoText(inName, err);
      return res;
    }
    res.read += static_cast<std::size_t>(n);
    if (status fed = s.feed(std::string_view(chunk.get(), static_cast<std::size_t>(n)), out); !fed.ok()) {
      out.close(false);
      res.err = std::move(fed.text);
      return res;
    }
  }
  status done = s.finish(out);
  const std::string written = out.close(done.ok());
  res.err = done.ok() ? written : std::move(done.text);
  return res;
}

streamResult streamThrough(int in, std::string_view inName, const deidentifier& d, int out,
                           std::string_view outName, report* counts) {
  fdOutlet o(out, outName);
  return streamThrough(in, inName, d, o, counts);
}

}  // namespace nimbrel::cli
