// One sender's connection: reads its frames, has each de-identified and handed
// on (to the downstream or the directory), and answers it, under the deadlines
// that the idle and ACK timeouts set.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/ack.h"
#include "relay/context.h"
#include "relay/downstream.h"
#include "relay/frames.h"
#include "relay/transport.h"

namespace nimbrel::relay {

class session : public std::enable_shared_from_this<session> {
 public:
  session(worker& w, shared& g, tcp::socket s);
  ~session();

  // The connection's life, from the TLS handshake to the closing log line.
  awaitable<void> run(std::shared_ptr<session> self);

  // On the worker's thread: finish the message in flight, if any, then close.
  void stop();

 private:
  // What the session does now.
  enum class state {
    opening,    // the TLS handshake with the sender; nothing in flight
    waiting,    // reading the sender's next bytes; nothing in flight
    relaying,   // a message in flight: de-identified, stored or forwarded
    answering,  // writing the answer to the sender
    closed,     // the connection's life is over
  };
  // What the deadline guards: nothing, the sender's side or the downstream.
  enum class phase { idle, inbound, downstream };

  awaitable<void> watch(std::shared_ptr<session>);
  void arm(phase p, seconds limit);
  void disarm();
  seconds remaining() const;
  seconds replyLimit(seconds idle) const;

  awaitable<std::string> serve();
  bool armRead();
  bool account();
  awaitable<std::string> refuseFrame(std::string_view head, outcome o, const std::string& text);
  awaitable<std::string> relay(std::string_view message);
  awaitable<std::string> store(std::string_view bytes, std::chrono::system_clock::time_point arrival,
                               std::string& name);
  awaitable<std::string> answerOwn(std::string_view message, fate f, std::string_view text,
                                   nimbrel::errorKind why = nimbrel::errorKind::none);
  awaitable<std::string> answer(std::string_view body);
  void delivered(std::size_t bytes);
  std::string ackId();

  worker& w_;
  shared& g_;
  std::string peer_;
  std::shared_ptr<asio::ssl::context> tls_;  // as loaded when the connection came; outlives in_
  link in_;
  downstream down_;
  frameReader inFrames_;
  asio::steady_timer timer_;
  steadyClock::time_point deadline_ = steadyClock::time_point::max();
  // When the timer fires, never after deadline_: a later deadline leaves it
  // alone, so that a message's phases move no timer.
  steadyClock::time_point timerAt_ = steadyClock::time_point::max();
  state state_ = state::opening;
  phase phase_ = phase::idle;
  bool expired_ = false;   // the deadline of the current phase passed
  bool stopping_ = false;  // asked to stop after the message in flight
  // When the frame now open began: its deadline is --frame-timeout after.
  std::optional<steadyClock::time_point> frameBegan_;
  std::uint64_t held_ = 0;  // this connection's share of counters::buffered
  std::uint64_t relayed_ = 0;
  std::uint64_t negatives_ = 0;
};

// Runs a session for an accepted connection on `w`.
awaitable<void> startSession(worker& w, shared& g, tcp::socket s);

}  // namespace nimbrel::relay
