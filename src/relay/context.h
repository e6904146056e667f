// What the relay's sessions share: the settings and resources fixed at start-up,
// the counters behind --stats and --metrics, and the worker that runs a session.
#pragma once

#include <nimbrel/nimbrel.hpp>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "relay/counters.h"
#include "relay/log.h"
#include "relay/options.h"
#include "relay/spool.h"
#include "relay/transport.h"

namespace nimbrel::relay {

// A shared pointer that one thread replaces while others take copies of it.
// A mutex, not std::atomic<std::shared_ptr>: libstdc++'s lock there is one
// that ThreadSanitizer cannot see, and a copy per message or connection costs
// an uncontended lock either way.
template <typename T>
class swappable {
 public:
  explicit swappable(std::shared_ptr<T> p = nullptr) : p_(std::move(p)) {}

  std::shared_ptr<T> load() const {
    const std::lock_guard lock(mu_);
    return p_;
  }
  // The old value leaves with `p`, once the lock is released.
  void store(std::shared_ptr<T> p) {
    const std::lock_guard lock(mu_);
    p_.swap(p);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> p_;
};

// What every session reads; fixed before the first connection is accepted,
// except the counters and what SIGHUP loads again (each swapped whole, and
// taken once per message or connection).
struct shared {
  shared(const config& c, std::shared_ptr<const nimbrel::deidentifier> d) : cfg(c), deid(std::move(d)) {}
  const config& cfg;
  swappable<const nimbrel::deidentifier> deid;  // the rules file as last loaded
  std::string toName;                          // the downstream as the log names it
  std::optional<asio::ip::address> toAddress;  // when --to gives an address, not a name
  swappable<asio::ssl::context> listenTls;  // null: no TLS to senders
  std::shared_ptr<asio::ssl::context> toTls;
  std::unique_ptr<spool> dir;
  std::unique_ptr<asio::thread_pool> files;  // where --to-dir writes wait for the disk
  counters count;  // behind --stats and --metrics
  // With --metrics: the library's counts of every message.
  std::unique_ptr<nimbrel::report> fields;
  std::atomic<std::uint64_t> ackSeq{0};
  // When a message last reached the downstream or the directory, or failed to;
  // the probe stays quiet while these keep nimbrel_mllp_downstream_up current.
  std::atomic<steadyClock::rep> lastExchange{0};

  // A connection attempt, exchange, store or probe that reached (`up`) the
  // downstream or the directory, or did not.
  void exchanged(bool up) {
    count.downstreamUp.store(up ? 1 : 0, std::memory_order_relaxed);
    lastExchange.store(steadyClock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  // Lines a misbehaving peer could repeat for every message, at most one a minute each.
  throttledLog strayLog{std::chrono::minutes(1)};
  throttledLog wrongIdLog{std::chrono::minutes(1)};
  throttledLog storeLog{std::chrono::minutes(1)};  // --to-dir: a message that could not be stored
  throttledLog lostLog{std::chrono::minutes(1)};   // --to: a message that the downstream did not take
  std::atomic<bool> downstreamLost{false};          // since the last such line, not reached again
};

class session;

// One thread with its own event loop; a connection stays on the worker that
// accepted it, so a session's state needs no lock.
struct worker {
  asio::io_context ctx{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(ctx);
  std::unordered_set<session*> sessions;
  bool stopping = false;
  std::thread thread;
};

}  // namespace nimbrel::relay
