#include <openssl/rand.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/fatal.h"
#include "cli/options.h"
#include "hl7/scrubber.h"

namespace {

using namespace nimbrel;
using namespace nimbrel::cli;

std::string randomSalt() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) fatal("cannot draw a random salt from the system's secure random source");
  static constexpr char hex[] = "0123456789abcdef";
  std::string salt;
  for (unsigned char b : raw) {
    salt.push_back(hex[b >> 4]);
    salt.push_back(hex[b & 0x0F]);
  }
  OPENSSL_cleanse(raw, sizeof raw);
  return salt;
}

// Keeps the salt out of the process list while a long batch runs.
void hideSalt(char** argv, const std::vector<argSpan>& spans) {
  for (const argSpan& s : spans) {
    char* a = argv[s.arg + 1];
    const std::size_t n = std::strlen(a);
    if (s.offset < n) std::memset(a + s.offset, 'x', n - s.offset);
  }
}

// Standard input, whole. A regular file is mapped rather than copied; a pipe is
// read into a growing buffer.
class stdinBytes {
 public:
  stdinBytes() {
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
      if (at >= 0 && at < st.st_size) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
        if (p != MAP_FAILED) {
          map_ = p;
          mapLen_ = static_cast<std::size_t>(st.st_size);
          view_ = std::string_view(static_cast<const char*>(p) + at, mapLen_ - static_cast<std::size_t>(at));
          return;
        }
      }
    }
    readAll();
  }
  ~stdinBytes() {
    if (map_ != nullptr) ::munmap(map_, mapLen_);
  }
  stdinBytes(const stdinBytes&) = delete;
  stdinBytes& operator=(const stdinBytes&) = delete;

  std::string_view view() const { return view_; }

 private:
  void readAll() {
    std::size_t len = 0;
    for (;;) {
      if (buf_.size() - len < (1 << 16)) buf_.resize(std::max<std::size_t>(len + (1 << 16), buf_.size() * 2));
      const ssize_t n = ::read(STDIN_FILENO, buf_.data() + len, buf_.size() - len);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        fatal(std::string("read standard input: ") + std::strerror(errno));
      }
      len += static_cast<std::size_t>(n);
    }
    buf_.resize(len);
    view_ = buf_;
  }

  void* map_ = nullptr;
  std::size_t mapLen_ = 0;
  std::string buf_;
  std::string_view view_;
};

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must be a reported write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::int64_t jobs = processorCount();
  parsed p = parseOptions(args, jobs);
  hideSalt(argv, p.saltSpans);
  switch (p.status) {
    case parseStatus::error:
      writeAll(STDERR_FILENO, p.errorLine + usageText(jobs));
      return 2;
    case parseStatus::help:
      writeAll(STDERR_FILENO, usageText(jobs));
      return 0;
    case parseStatus::ok:
      break;
  }
  const options& o = p.opts;
  if (o.version || (o.args.size() == 1 && o.args[0] == "version")) {
    writeAll(STDOUT_FILENO, versionText());
    return 0;
  }
  if (o.args.empty()) {
    writeAll(STDERR_FILENO, usageText(jobs));
    return 2;
  }

  const scrubber s{o.salt.empty() ? randomSalt() : o.salt, o.providers, o.keepAcc, o.allFields};

  if (o.args.size() == 1 && o.args[0] == "-") {
    const stdinBytes in;
    const result r = s.process(in.view());
    if (!r.ok()) fatal(r.err);
    if (!writeAll(STDOUT_FILENO, r.bytes)) fatal(std::string("write standard output: ") + std::strerror(errno));
    return 0;
  }
  return runBatch(o, s);
}
