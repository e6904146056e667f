#include "cli/workers.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "base/fd.h"
#include "base/io.h"
#include "base/quote.h"
#include "cli/atomicwrite.h"
#include "cli/files.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/runreport.h"
#include "cli/streamio.h"

namespace nimbrel::cli {
namespace {

// What a worker reuses from file to file.
struct tools {
  inputBuffer input;
  resultWriter output;
  report messages;   // this worker's counts, added to the run's once at the end
  fileCounts files;  // the same for its files
};

// A result written as the stream engine gives it: committed when the whole
// input went through, dropped otherwise.
class writerOutlet final : public outlet {
 public:
  explicit writerOutlet(resultWriter& w) : w_(w) {}

  void write(std::string_view bytes) override {
    if (err_.empty()) err_ = w_.append(bytes);
  }

  std::string close(bool complete) override {
    if (complete && err_.empty()) return w_.commit();
    w_.abort();
    return err_;
  }

 private:
  resultWriter& w_;
  std::string err_;
};

// Streams the open input `fd` through: a single file to standard output, like
// standard input, and an input too large to hold or of unknown size.
std::string streamJob(const job& j, int fd, const struct stat& st, const batchConfig& c, tools& t,
                      std::uint64_t& bytesRead) {
  if (c.counts != nullptr) ++t.files.read;
  report* counts = c.counts == nullptr ? nullptr : &t.messages;
  streamResult r;
  if (c.mode == writeMode::toStdout || c.dryRun) {
    const int out = c.dryRun ? -1 : STDOUT_FILENO;
    r = streamThrough(fd, "read", c.d, out, "standard output", counts);
  } else {
    const std::size_t hint = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    if (std::string err = beginResult(j, st, hint, c.mode, t.output); !err.empty()) return err;
    writerOutlet o(t.output);
    r = streamThrough(fd, "read", c.d, o, counts);
  }
  bytesRead = r.read;
  return r.err;
}

// Reads, processes and writes one file: "" when done, else the error text.
// `bytesRead` is the size of the input, or 0 when it could not be read.
std::string runJob(const job& j, const batchConfig& c, tools& t, std::uint64_t& bytesRead) {
  bytesRead = 0;
  uniqueFd fd;
  struct stat st;
  std::string err = openInput(j.in, j.walked, fd, st);
  if (!err.empty()) return err;
  if (c.mode == writeMode::toStdout || !readWhole(st)) return streamJob(j, fd.get(), st, c, t, bytesRead);
  err = t.input.read(fd.get(), st);
  if (!err.empty()) return err;
  bytesRead = t.input.bytes().size();
  if (c.counts != nullptr) ++t.files.read;
  const output r = c.counts == nullptr ? c.d.process(t.input.bytes()) : c.d.process(t.input.bytes(), t.messages);
  if (!r.ok()) return r.text;
  if (c.dryRun) return {};
  err = writeResult(j, st, r.bytes, c.mode, t.output);
  t.input.trim();
  return err;
}

// runJob, with memory that runs out where no error kind carries it failing
// the file, as the engine's own out-of-memory error does, not the process.
std::string runJobOrFail(const job& j, const batchConfig& c, tools& t, std::uint64_t& bytesRead) {
  try {
    return runJob(j, c, t, bytesRead);
  } catch (const std::bad_alloc&) {
    t.output.abort();
    return "out of memory";
  }
}

// Threads share one table of descriptors, and every open and close takes its
// lock: a worker opens and closes several descriptors a file, so with many
// workers that lock is where they meet. No worker's descriptor is used by
// another thread, so each takes a private copy of the table. Where that fails
// the workers only run slower. ThreadSanitizer keeps one table for the process,
// so two workers' descriptors with the same number would look like a race.
#if defined(__SANITIZE_THREAD__)
#define NIMBREL_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NIMBREL_TSAN_BUILD 1
#endif
#endif
void ownDescriptorTable() {
#ifndef NIMBREL_TSAN_BUILD
  (void)::unshare(CLONE_FILES);
#endif
}

struct counters {
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> failed{0};
};

void tell(const job& j, const std::string& err, bool verbose, counters& n, progress& p) {
  std::string line;
  if (err.empty()) {
    n.done.fetch_add(1, std::memory_order_relaxed);
    if (!verbose) return;
    appendOneLine(line, j.in);
  } else {
    n.failed.fetch_add(1, std::memory_order_relaxed);
    line.append("ERR ");
    appendOneLine(line, j.in);
    line.append(": ");
    appendOneLine(line, err);
  }
  line.push_back('\n');
  p.report(line);
}

void work(jobList& jobs, const batchConfig& c, dirTable& dirs, counters& n, progress& p) {
  tools t{{}, resultWriter(dirs, {.keepOwner = c.mode == writeMode::inPlace}), {}, {}};
  jobList::cursor cur;
  while (const job* j = jobs.next(cur)) {
    std::uint64_t bytes = 0;
    const std::string err = runJobOrFail(*j, c, t, bytes);
    p.finished(bytes);
    if (c.counts != nullptr) {
      // A dry run counts what the real run would have written.
      if (err.empty()) {
        ++t.files.written;
      } else {
        t.files.fail(j->in, err);
      }
    }
    tell(*j, err, c.verbose, n, p);
  }
  if (c.counts != nullptr) {
    c.counts->messages().merge(t.messages);
    c.counts->addFiles(t.files);
  }
}

}  // namespace

std::string beginResult(const job& j, const struct stat& st, std::size_t sizeHint, writeMode mode,
                        resultWriter& w) {
  if (mode == writeMode::inPlace) return j.out.empty() ? w.beginAt(j.in, sizeHint) : w.beginOver(j.out, st, sizeHint);
  return j.fresh ? w.beginNew(j.out, sizeHint) : w.beginReplacing(j.out, sizeHint);
}

std::string writeResult(const job& j, const struct stat& st, std::string_view bytes, writeMode mode,
                        resultWriter& w) {
  const std::string err = beginResult(j, st, bytes.size(), mode, w);
  return err.empty() ? w.commit(bytes) : err;
}

jobList::jobList(const std::vector<job>& jobs, std::size_t workers)
    : jobs_(jobs), workers_(std::max<std::size_t>(workers, 1)) {}

const job* jobList::next(cursor& c) {
  if (c.at == c.end) {
    // A run is a share of what is left, so runs shrink as the list drains and
    // the workers finish close together.
    std::size_t at = next_.load(std::memory_order_relaxed), run = 0;
    do {
      run = std::max<std::size_t>(1, (jobs_.size() - std::min(at, jobs_.size())) / (workers_ * 4));
    } while (!next_.compare_exchange_weak(at, at + run, std::memory_order_relaxed));
    c.at = std::min(at, jobs_.size());
    c.end = std::min(at + run, jobs_.size());
    if (c.at == c.end) return nullptr;
  }
  return &jobs_[c.at++];
}

poolResult runPool(std::vector<job> jobs, std::int64_t workers, const batchConfig& c) {
  counters n;
  std::vector<std::thread> pool;
  poolResult res;
  progress p(static_cast<std::int64_t>(jobs.size()), c.terminal);
  const std::int64_t count = workers < 1 ? 1 : workers;
  // Every worker is started before any job is taken, so a worker that cannot be
  // started stops the run before a file is touched.
  jobList list(jobs, static_cast<std::size_t>(count));
  dirTable dirs(c.mode == writeMode::outTree ? std::string(c.outDir) : std::string());
  std::atomic<bool> go{false};
  pool.reserve(static_cast<std::size_t>(count));
  try {
    for (std::int64_t k = 0; k < count; ++k) {
      pool.emplace_back([&] {
        ownDescriptorTable();
        go.wait(false);
        work(list, c, dirs, n, p);
      });
    }
  } catch (const std::system_error& e) {
    res.err = "cannot start worker " + std::to_string(pool.size() + 1) + ": " + e.code().message();
  }
  if (!res.err.empty()) jobs.clear();
  go.store(true);
  go.notify_all();
  // Joining every worker is the completion barrier: all counts are final after it.
  for (std::thread& t : pool) t.join();
  p.stop();
  res.counts = {n.done.load(), n.failed.load()};
  return res;
}

}  // namespace nimbrel::cli
