// The relay's own MLLP peers for tests and the benchmark: a blocking sender and
// a downstream sink on loopback, written on plain sockets so that they share no
// code with the relay they exercise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nimbrel::relay::peers {

using std::chrono::milliseconds;

// One blocking TCP connection that speaks MLLP.
class connection {
 public:
  // Connects to host:port (an IPv4 or IPv6 address); throws std::runtime_error.
  static connection dial(const std::string& host, std::uint16_t port);
  explicit connection(int fd) : fd_(fd) {}
  ~connection();
  connection(connection&& o) noexcept;
  connection& operator=(connection&&) = delete;
  connection(const connection&) = delete;

  // Bytes as they are, or one message framed; false when the peer is gone.
  bool sendRaw(std::string_view bytes);
  bool send(std::string_view message);

  // The next frame's message; nothing when the peer closed or `timeout` passed.
  std::optional<std::string> receive(milliseconds timeout);

  // send, then receive.
  std::optional<std::string> exchange(std::string_view message, milliseconds timeout);

  // Whether the peer closes the connection within `timeout`.
  bool closedWithin(milliseconds timeout);

  void close();

 private:
  int fd_ = -1;
  std::string buf_;
};

// The header field MSH-n of `message` (n >= 3), for `|`-separated messages.
std::string mshField(std::string_view message, std::size_t n);

// The acknowledgement a sink sends for `message`: AA, and MSA-2 from MSH-10.
std::string sinkAck(std::string_view message);

// The sink's acknowledgement with `controlId` in MSA-2 (and "" for none), and
// `code` in MSA-1.
std::string ackNaming(std::string_view controlId, std::string_view code = "AA");

// A downstream system on 127.0.0.1, one thread per connection.
class sink {
 public:
  enum class behaviour {
    ack,             // answer at once
    slow,            // answer after `delay`
    closeBeforeAck,  // read the message, then close the connection
    closeAfterAck,   // answer, then close the connection
    silent,          // read and never answer
    doubleAck,       // answer each message twice
    staleFirst,      // answer for control ID "STALE" first, then the right answer
    staleOnly,       // answer only for control ID "STALE"
    unsolicited,     // answer, then send a frame whose MSA-2 is empty, answering nothing
    negative,        // answer AE
  };

  // Port 0: a free one.
  explicit sink(std::uint16_t port = 0);
  ~sink();
  sink(const sink&) = delete;
  sink& operator=(const sink&) = delete;

  std::uint16_t port() const { return port_; }
  void set(behaviour b, milliseconds delay = milliseconds(0));

  // Every message received, in arrival order.
  std::vector<std::string> received() const;
  std::size_t connections() const { return accepted_.load(); }
  // Whether `n` messages have arrived within `timeout`.
  bool waitFor(std::size_t n, milliseconds timeout) const;

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<behaviour> behaviour_{behaviour::ack};
  std::atomic<long> delayMs_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::condition_variable stopped_;
  std::vector<std::string> received_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace nimbrel::relay::peers
