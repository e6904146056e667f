// What the relay counts while it runs: the totals behind --stats and --metrics.
// Shared by every thread; each counter is one atomic, so counting costs an
// uncontended add and reading never stops a connection.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace nimbrel::relay {

// How a message was answered: the ACK code the sender got, and why.
enum class outcome : std::uint8_t {
  downstreamAA,     // the downstream's own ACK, passed back, by its MSA-1
  downstreamAE,
  downstreamAR,
  downstreamOther,  // an ACK code other than those three (CA, CE, CR, ...)
  stored,           // --to-dir: on disk, AA
  storeFailed,      // AE
  unreachable,      // AE: no connection to the downstream
  ackTimeout,       // AE
  closedBeforeAck,  // AE
  connectionBroke,  // AE
  tlsFailed,        // AE
  replyTooLarge,    // AE
  noMsh,            // AR: the frame does not begin with an MSH segment
  notAMessage,      // AR: the library found no HL7 message in it
  libraryFault,     // AE: the library failed (out of memory, an internal fault)
  oversize,         // AR: larger than --max-message
  count
};

// Which relays can answer so: any, one with a downstream (--to), one with a
// directory (--to-dir).
enum class answeredBy : std::uint8_t { any, downstream, directory };

struct outcomeName {
  std::string_view result;  // AA, AE, AR or other
  std::string_view reason;
  answeredBy by;
};
inline constexpr std::array<outcomeName, static_cast<std::size_t>(outcome::count)> kOutcomes{{
    {"AA", "downstream", answeredBy::downstream},
    {"AE", "downstream", answeredBy::downstream},
    {"AR", "downstream", answeredBy::downstream},
    {"other", "downstream", answeredBy::downstream},
    {"AA", "stored", answeredBy::directory},
    {"AE", "store_failed", answeredBy::directory},
    {"AE", "unreachable", answeredBy::downstream},
    {"AE", "ack_timeout", answeredBy::downstream},
    {"AE", "closed_before_ack", answeredBy::downstream},
    {"AE", "connection_broke", answeredBy::downstream},
    {"AE", "tls_failed", answeredBy::downstream},
    {"AE", "reply_too_large", answeredBy::downstream},
    {"AR", "no_msh", answeredBy::any},
    {"AR", "not_a_message", answeredBy::any},
    {"AE", "library_fault", answeredBy::any},
    {"AR", "oversize", answeredBy::any},
}};

// The downstream's answer to an ACK code (MSA-1).
outcome downstreamOutcome(std::string_view code);

// Durations in fixed buckets, as a Prometheus histogram wants them.
class histogram {
 public:
  static constexpr std::array<double, 14> kBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                  0.25,  0.5,    1,     2.5,  5,     10,  30};
  void observe(std::chrono::steady_clock::duration d);
  // Cumulative counts by bound, then +Inf; the sum in seconds; the count.
  std::array<std::uint64_t, kBounds.size() + 1> cumulative() const;
  double sumSeconds() const;
  std::uint64_t count() const;

 private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets_{};
  std::atomic<std::uint64_t> sumNanos_{0};
};

struct counters {
  std::atomic<std::uint64_t> relayed{0};        // delivered downstream or stored
  std::atomic<std::uint64_t> bytes{0};          // de-identified bytes delivered
  std::atomic<std::uint64_t> bytesIn{0};        // message bytes received from senders
  std::atomic<std::uint64_t> negative{0};       // AE and AR written by the relay itself
  std::atomic<std::uint64_t> skipped{0};        // bytes outside frames
  std::atomic<std::uint64_t> open{0};           // connections from senders now
  std::atomic<std::uint64_t> accepted{0};       // ... since the start
  std::atomic<std::uint64_t> downstreamUp{1};   // the last exchange with the downstream worked
  std::atomic<std::uint64_t> connects{0};       // connections made to the downstream
  std::atomic<std::uint64_t> reconnects{0};     // ... by a session that had lost one before
  std::atomic<std::uint64_t> dirWrites{0};      // --to-dir files written
  std::atomic<std::uint64_t> fsyncFailures{0};  // --to-dir flushes that failed
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(outcome::count)> answered{};
  histogram exchange;  // connecting, sending and waiting for the downstream's ACK

  void count(outcome o) { answered[static_cast<std::size_t>(o)].fetch_add(1, std::memory_order_relaxed); }
};

}  // namespace nimbrel::relay
