#include "cli/workers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

#include "cli/atomicwrite.h"
#include "cli/fatal.h"
#include "cli/files.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/streamio.h"

namespace nimbrel::cli {
namespace {

std::string writeResult(const job& j, std::string_view bytes, const batchConfig& c) {
  switch (c.mode) {
    case writeMode::toStdout:
      return writeAll(STDOUT_FILENO, bytes) ? std::string() : errnoText("write standard output");
    case writeMode::inPlace:
      return replaceFile(j.in, bytes, {c.umask, true});
    case writeMode::outTree: {
      std::string err = makeDirs(dirName(j.out));
      return err.empty() ? replaceFile(j.out, bytes, {c.umask, false}) : err;
    }
  }
  return {};
}

struct counters {
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> failed{0};
};

void report(const job& j, const std::string& err, bool verbose, counters& n, progress& p) {
  std::string line;
  if (err.empty()) {
    n.done.fetch_add(1, std::memory_order_relaxed);
    if (!verbose) return;
    line.append(j.in).push_back('\n');
  } else {
    n.failed.fetch_add(1, std::memory_order_relaxed);
    line.append("ERR ").append(j.in).append(": ").append(err).push_back('\n');
  }
  p.report(line);
}

void work(jobList& jobs, const batchConfig& c, counters& n, progress& p) {
  jobList::cursor cur;
  while (const job* j = jobs.next(cur)) {
    std::uint64_t bytes = 0;
    const std::string err = runJob(*j, c, bytes);
    p.finished(bytes);
    report(*j, err, c.verbose, n, p);
  }
}

}  // namespace

jobList::jobList(const std::vector<job>& jobs, std::size_t workers)
    // Eight runs per worker: short enough that the last ones balance the load.
    : jobs_(jobs), run_(std::max<std::size_t>(1, jobs.size() / (std::max<std::size_t>(workers, 1) * 8))) {}

const job* jobList::next(cursor& c) {
  if (c.at == c.end) {
    c.at = std::min(next_.fetch_add(run_, std::memory_order_relaxed), jobs_.size());
    c.end = std::min(c.at + run_, jobs_.size());
    if (c.at == c.end) return nullptr;
  }
  return &jobs_[c.at++];
}

namespace {

// A single file to standard output streams through, like standard input.
std::string streamToStdout(const job& j, const batchConfig& c, std::uint64_t& bytesRead) {
  const int fd = ::open(j.in.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoText("open");
  const streamResult r = streamThrough(fd, "read", c.d, STDOUT_FILENO, "standard output");
  ::close(fd);
  bytesRead = r.read;
  return r.err;
}

}  // namespace

std::string runJob(const job& j, const batchConfig& c, std::uint64_t& bytesRead) {
  bytesRead = 0;
  if (c.mode == writeMode::toStdout) return streamToStdout(j, c, bytesRead);
  output r;
  {
    std::string data;
    std::string err = readWhole(j.in, data);
    if (!err.empty()) return err;
    bytesRead = data.size();
    r = c.d.process(data);
  }  // the input goes before the result is written
  if (!r.ok()) return r.error;
  return writeResult(j, r.bytes, c);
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
  std::atomic<bool> go{false};
  pool.reserve(static_cast<std::size_t>(count));
  try {
    for (std::int64_t k = 0; k < count; ++k) {
      pool.emplace_back([&] {
        go.wait(false);
        work(list, c, n, p);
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
