// What the relay counts while it runs: the totals behind --stats and --metrics.
// Two lists drive them: NIMBREL_RELAY_METRICS, a row per total, makes the
// members of `counters`, the families --metrics writes and the --stats line;
// NIMBREL_RELAY_OUTCOMES, a row per way a message was answered, makes the
// `outcome` values and the labels of nimbrel_mllp_messages_total. The
// histogram of the downstream exchange sits beside them.
// Shared by every thread; each counter is one atomic, so counting costs an
// uncontended add and reading never stops a connection.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::relay {

// Which relays have a metric or can answer so: any, one with a downstream
// (--to), one with a directory (--to-dir).
enum class relays : std::uint8_t { any, downstream, directory };

// Whether a relay with a downstream (`downstream`) or with a directory has it.
constexpr bool present(relays by, bool downstream) {
  return by == relays::any || by == (downstream ? relays::downstream : relays::directory);
}

// How a message was answered, a row each, in the order --metrics writes them:
//   X(value, result, reason, relays)
// `result` is the ACK code the sender got (AA, AE, AR, or other), `reason` why.
#define NIMBREL_RELAY_OUTCOMES(X)                                                                \
  X(downstreamAA, "AA", "downstream", downstream) /* the downstream's own ACK, by its MSA-1 */   \
  X(downstreamAE, "AE", "downstream", downstream)                                                \
  X(downstreamAR, "AR", "downstream", downstream)                                                \
  X(downstreamOther, "other", "downstream", downstream) /* CA, CE, CR, ... */                    \
  X(stored, "AA", "stored", directory)                                                           \
  X(storeFailed, "AE", "store_failed", directory)                                                \
  X(unreachable, "AE", "unreachable", downstream) /* no connection to the downstream */          \
  X(ackTimeout, "AE", "ack_timeout", downstream)                                                 \
  X(closedBeforeAck, "AE", "closed_before_ack", downstream)                                      \
  X(connectionBroke, "AE", "connection_broke", downstream)                                       \
  X(tlsFailed, "AE", "tls_failed", downstream)                                                   \
  X(replyTooLarge, "AE", "reply_too_large", downstream)                                          \
  X(noMsh, "AR", "no_msh", any)               /* the frame does not begin with an MSH segment */ \
  X(notAMessage, "AR", "not_a_message", any)  /* the library found no HL7 message in it */       \
  X(libraryFault, "AE", "library_fault", any) /* out of memory, an internal fault */             \
  X(oversize, "AR", "oversize", any)          /* larger than --max-message */                     \
  X(overBudget, "AR", "over_budget", any)     /* unfinished frames would pass --max-buffered */

enum class outcome : std::uint8_t {
#define NIMBREL_OUTCOME_VALUE(value, result, reason, by) value,
  NIMBREL_RELAY_OUTCOMES(NIMBREL_OUTCOME_VALUE)
#undef NIMBREL_OUTCOME_VALUE
};

// An outcome's labels on nimbrel_mllp_messages_total, and which relays have it.
struct outcomeName {
  std::string_view result;
  std::string_view reason;
  relays by;
};
inline constexpr outcomeName kOutcomes[] = {
#define NIMBREL_OUTCOME_NAME(value, result, reason, by) {result, reason, relays::by},
    NIMBREL_RELAY_OUTCOMES(NIMBREL_OUTCOME_NAME)
#undef NIMBREL_OUTCOME_NAME
};

// The downstream's answer to an ACK code (MSA-1).
outcome downstreamOutcome(std::string_view code);

// Why a sender's TLS handshake failed, a row each: X(value, label). The label
// is the reason on nimbrel_mllp_tls_handshake_failures_total.
#define NIMBREL_RELAY_TLS_FAILURES(X)                                                       \
  X(noCertificate, "no_certificate")       /* --tls-client-ca, and the sender sent none */  \
  X(badCertificate, "bad_certificate")     /* another CA's, expired, not yet valid */       \
  X(protocolVersion, "protocol_version")   /* TLS 1.1 or older, or no TLS at all */         \
  X(noSharedCipher, "no_shared_cipher")    /* none of the sender's suites is allowed */     \
  X(timeout, "timeout")                    /* not done within the idle timeout */           \
  X(other, "other")

enum class tlsFailure : std::uint8_t {
#define NIMBREL_TLS_FAILURE_VALUE(value, label) value,
  NIMBREL_RELAY_TLS_FAILURES(NIMBREL_TLS_FAILURE_VALUE)
#undef NIMBREL_TLS_FAILURE_VALUE
};
inline constexpr std::string_view kTlsFailureLabels[] = {
#define NIMBREL_TLS_FAILURE_LABEL(value, label) label,
    NIMBREL_RELAY_TLS_FAILURES(NIMBREL_TLS_FAILURE_LABEL)
#undef NIMBREL_TLS_FAILURE_LABEL
};

// Every total the relay keeps, a row each, in the order --metrics writes them:
//   X(member, type, start, relays, name, help, stats)
// `name` and `help` are its Prometheus family, "" for one that only --stats
// shows. `stats` is its part of the --stats line, "{}" standing for the value;
// the line is the parts in row order.
#define NIMBREL_RELAY_METRICS(X)                                                                                    \
  X(relayed, counter, 0, any, "",                                                                                   \
    "", "{} messages relayed")                                                                                      \
  X(bytesIn, counter, 0, any, "nimbrel_mllp_received_bytes_total",                                                  \
    "Bytes of the messages received from senders.", "")                                                             \
  X(bytes, counter, 0, any, "nimbrel_mllp_delivered_bytes_total",                                                   \
    "De-identified bytes delivered downstream or stored.", " ({} bytes)")                                           \
  X(negative, counter, 0, any, "", /* AE and AR written by the relay itself */                                      \
    "", ", {} negative ACKs")                                                                                       \
  X(downstreamNegative, counter, 0, downstream, "", /* the downstream's own answers other than AA */                 \
    "", ", {} negative ACKs from the downstream")                                                                   \
  X(skipped, counter, 0, any, "nimbrel_mllp_skipped_bytes_total",                                                   \
    "Bytes received outside MLLP frames.", ", {} bytes skipped outside frames")                                     \
  X(open, gauge, 0, any, "nimbrel_mllp_connections_open",                                                           \
    "Connections from senders now open.", ", {} connections open")                                                  \
  X(accepted, counter, 0, any, "nimbrel_mllp_connections_accepted_total",                                           \
    "Connections from senders accepted.", "")                                                                       \
  X(refused, counter, 0, any, "nimbrel_mllp_connections_refused_total",                                             \
    "Connections from senders closed at once because --max-connections were open.", "")                             \
  X(acceptFailures, counter, 0, any, "nimbrel_mllp_accept_failures_total",                                          \
    "Connections that could not be accepted (out of descriptors or memory).", "")                                   \
  X(frameTimeouts, counter, 0, any, "nimbrel_mllp_frame_timeouts_total",                                            \
    "Connections closed because a frame was not whole within --frame-timeout.", "")                                 \
  X(idleTimeouts, counter, 0, any, "nimbrel_mllp_idle_timeouts_total",                                              \
    "Connections closed after --idle-timeout without a byte.", "")                                                  \
  X(buffered, gauge, 0, any, "nimbrel_mllp_buffered_bytes",                                                         \
    "Bytes of unfinished frames held for all connections (bounded by --max-buffered).", "")                         \
  X(downstreamUp, gauge, 0, any, "nimbrel_mllp_downstream_up",                                                      \
    "1 when the last connection, exchange or probe reached the downstream (--to-dir: found the directory "          \
    "writable); 0 before the first success.", "")                                                                   \
  X(connects, counter, 0, downstream, "nimbrel_mllp_downstream_connects_total",                                     \
    "Connections made to the downstream.", "")                                                                      \
  X(reconnects, counter, 0, downstream, "nimbrel_mllp_downstream_reconnects_total",                                 \
    "Connections made to the downstream after an earlier one was lost.", "")                                        \
  X(strayFrames, counter, 0, downstream, "nimbrel_mllp_downstream_frames_discarded_total",                          \
    "Frames from the downstream that arrived while no message was outstanding, discarded.", "")                     \
  X(wrongAckIds, counter, 0, downstream, "nimbrel_mllp_downstream_wrong_control_id_total",                          \
    "Downstream ACKs whose MSA-2 named another message than the one outstanding, discarded.", "")                   \
  X(dirWrites, counter, 0, directory, "nimbrel_mllp_dir_writes_total",                                              \
    "Messages written to --to-dir.", "")                                                                            \
  X(fsyncFailures, counter, 0, directory, "nimbrel_mllp_dir_fsync_failures_total",                                  \
    "Flushes to disk in --to-dir that failed.", "") /* the spool's count, copied at each scrape */                  \
  X(staleRemoved, counter, 0, directory, "nimbrel_mllp_dir_stale_temporary_files_removed_total",                    \
    "Temporary files that an earlier run left in --to-dir, removed at start.", "")                                  \
  X(certExpiry, gauge, 0, any, "nimbrel_mllp_tls_certificate_expiry_seconds",                                       \
    "When the certificate of --tls-cert expires, in seconds since the Unix epoch; 0 without TLS.", "")              \
  X(started, gauge, 0, any, "process_start_time_seconds",                                                           \
    "Start time of the relay since the Unix epoch in seconds.", "")

enum class metricType : std::uint8_t { counter, gauge, histogram };

// The type as a TYPE line writes it.
constexpr std::string_view typeName(metricType t) {
  constexpr std::string_view kNames[] = {"counter", "gauge", "histogram"};
  return kNames[static_cast<std::size_t>(t)];
}

// A Prometheus family: what its HELP and TYPE lines say.
struct family {
  std::string_view name;
  metricType type;
  relays by;
  std::string_view help;
};

// The families beside the list: messages by outcome, first in --metrics; after
// the list's rows the downstream exchange's durations, TLS handshake failures by
// reason and the build's version.
inline constexpr family kAnswered{"nimbrel_mllp_messages_total", metricType::counter, relays::any,
                                  "Messages answered, by the ACK code the sender got (result) and why (reason)."};
inline constexpr family kExchange{"nimbrel_mllp_downstream_exchange_seconds", metricType::histogram,
                                  relays::downstream,
                                  "Time from sending a message downstream to its ACK, for the exchanges that got one."};
inline constexpr family kTlsFailures{"nimbrel_mllp_tls_handshake_failures_total", metricType::counter, relays::any,
                                     "Senders' TLS handshakes that failed, by reason."};
inline constexpr family kBuildInfo{"nimbrel_mllp_build_info", metricType::gauge, relays::any,
                                   "Always 1; the relay's version as a label."};

// Durations in fixed buckets, as a Prometheus histogram wants them.
class histogram {
 public:
  static constexpr std::array<double, 14> kBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                  0.25,  0.5,    1,     2.5,  5,     10,  30};
  void observe(std::chrono::steady_clock::duration d);
  // Cumulative counts by bound, then +Inf; the sum in seconds.
  std::array<std::uint64_t, kBounds.size() + 1> cumulative() const;
  double sumSeconds() const;

 private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets_{};
  std::atomic<std::uint64_t> sumNanos_{0};
};

struct counters {
#define NIMBREL_METRIC_MEMBER(member, type, start, by, name, help, stats) std::atomic<std::uint64_t> member{start};
  NIMBREL_RELAY_METRICS(NIMBREL_METRIC_MEMBER)
#undef NIMBREL_METRIC_MEMBER
  std::array<std::atomic<std::uint64_t>, std::size(kOutcomes)> answered{};
  std::array<std::atomic<std::uint64_t>, std::size(kTlsFailureLabels)> tlsFailures{};
  histogram exchange;  // connecting, sending and waiting for the downstream's ACK, when an ACK came

  void count(outcome o) { answered[static_cast<std::size_t>(o)].fetch_add(1, std::memory_order_relaxed); }
  void count(tlsFailure f) { tlsFailures[static_cast<std::size_t>(f)].fetch_add(1, std::memory_order_relaxed); }
};

// A row of NIMBREL_RELAY_METRICS with the member that holds its value.
struct metric {
  family f;  // f.name is "" for a total that only --stats shows
  std::string_view stats;
  std::atomic<std::uint64_t> counters::*value;
};
inline constexpr metric kMetrics[] = {
#define NIMBREL_METRIC_ROW(member, type, start, by, name, help, stats) \
  {{name, metricType::type, relays::by, help}, stats, &counters::member},
    NIMBREL_RELAY_METRICS(NIMBREL_METRIC_ROW)
#undef NIMBREL_METRIC_ROW
};

// The value of `m` in `c`, as counted so far.
inline std::uint64_t valueOf(const counters& c, const metric& m) {
  return (c.*m.value).load(std::memory_order_relaxed);
}

// The --stats line of `c` for a relay with a downstream (`downstream`) or a
// directory, without the "stats: " before it.
std::string statsLine(const counters& c, bool downstream);

}  // namespace nimbrel::relay
