/*
 * Keeps a status row on standard error while jobs run and fits whole report lines in above it.
 * Workers add to atomic counters without a lock; the timer thread and report() read them when they
 * redraw. Every write, and the flags that say whether the row is shown or must end, are guarded by
 * m_. stop() ends the timer before it erases the row, so no redraw can follow.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/io.h"

namespace nimbrel::cli {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{250};
constexpr std::string_view kClearRow = "\033[K";
constexpr std::string_view kErase = "\r\033[K";

}  // namespace

progress::progress(std::int64_t total, bool terminal)
    : total_(total), start_(std::chrono::steady_clock::now()) {
  // Leaves shown_ false and no thread to join, so report() writes plain lines and stop() writes
  // nothing.
  if (!terminal || total <= 1) return;
  try {
    timer_ = std::thread(&progress::tick, this);
  } catch (const std::system_error&) {
    return;  // a run without its progress line is still a good run
  }
  std::lock_guard lock(m_);
  writeAll(STDERR_FILENO, drawn());  // at once, so even a short run shows its total
}

progress::~progress() { stop(); }

void progress::finished(std::uint64_t bytes) {
  // Relaxed order is enough: the counts are only displayed, and no other data depends on them.
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  done_.fetch_add(1, std::memory_order_relaxed);
}

void progress::report(std::string_view line) {
  std::lock_guard lock(m_);
  if (!shown_) {
    writeAll(STDERR_FILENO, line);
    return;
  }
  std::string out(kErase);
  out.append(line).append(drawn());
  writeAll(STDERR_FILENO, out);
}

void progress::stop() {
  {
    std::lock_guard lock(m_);
    // Set under the lock, so the timer cannot miss the wake-up between testing the flag and going
    // to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the lock, which tick() must retake before it can return. A second call finds
  // nothing to join or erase.
  if (timer_.joinable()) timer_.join();
  std::lock_guard lock(m_);
  if (shown_) writeAll(STDERR_FILENO, kErase);
  shown_ = false;
}

void progress::tick() {
  // The wait releases the lock while it sleeps; a timeout with no stop request leads to a redraw.
  std::unique_lock lock(m_);
  while (!wake_.wait_for(lock, kRedrawEvery, [this] { return stopping_; })) writeAll(STDERR_FILENO, drawn());
}

std::string progress::text() const {
  using seconds = std::chrono::duration<double>;
  const double secs = std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - start_).count();
  const double mb = static_cast<double>(bytes_.load(std::memory_order_relaxed)) / 1e6;
  const long long whole = static_cast<long long>(secs);
  char clock[32];
  // 65 seconds show as 1:05, 3725 as 1:02:05.
  if (whole >= 3600) {
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(clock, sizeof clock, "%lld:%02lld", whole / 60, whole % 60);
  }
  char buf[160];
  const int n = std::snprintf(buf, sizeof buf, "%lld of %lld files, %.1f MB/s, %s",
                              static_cast<long long>(done_.load(std::memory_order_relaxed)),
                              static_cast<long long>(total_), secs > 0 ? mb / secs : 0.0, clock);
  // snprintf returns the length it wanted, which may exceed the buffer, so the length is capped at
  // 159; a failure gives an empty text.
  return std::string(buf, n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string progress::drawn() {
  shown_ = true;
  // Written over the old text, then the rest of the row cleared: no flicker.
  std::string out = "\r";
  out.append(text()).append(kClearRow);
  return out;
}

}  // namespace nimbrel::cli
