#include "relay/session.h"

#include <algorithm>
#include <exception>

#include "relay/log.h"

namespace nimbrel::relay {

using std::chrono::system_clock;

session::session(worker& w, shared& g, tcp::socket s)
    : w_(w), g_(g), tls_(g.listenTls.load()), in_(std::move(s)), down_(w.ctx, g, peer_), inFrames_(g.cfg.maxMessage), timer_(w.ctx) {
  errorCode ec;
  peer_ = peerName(in_.socket());
  in_.socket().set_option(tcp::no_delay(true), ec);
  if (tls_) in_.useTls(*tls_);
  w_.sessions.insert(this);
}

session::~session() { w_.sessions.erase(this); }

awaitable<void> session::run(std::shared_ptr<session> self) {
  asio::co_spawn(w_.ctx, watch(self), asio::detached);
  std::string why;
  try {
    why = co_await serve();
  } catch (const std::exception& e) {
    why = std::string("internal error: ") + e.what();
  }
  const bool opened = state_ != state::opening;
  state_ = state::closed;
  timer_.cancel();
  in_.close();
  down_.close();
  // Its descriptors and buffered bytes are free from here on, before the line
  // that says it closed.
  g_.count.buffered.fetch_sub(held_, std::memory_order_relaxed);
  held_ = 0;
  g_.count.open.fetch_sub(1, std::memory_order_relaxed);  // counted up when accepted (see server)
  if (!opened) {
    logLine("connection from " + peer_ + " refused: " + why);
  } else {
    logLine("connection from " + peer_ + " closed (" + why + "): " + std::to_string(relayed_) + " relayed, " +
            std::to_string(negatives_) + " negative ACKs, " + std::to_string(inFrames_.skipped()) +
            " bytes skipped");
  }
}

void session::stop() {
  stopping_ = true;
  if (state_ == state::opening || state_ == state::waiting) {
    in_.close();  // waiting for the sender: nothing is in flight
  } else if (state_ == state::answering) {
    arm(phase::inbound, replyLimit(remaining()));
  }
}

// Closes the guarded side when its deadline passes. One timer per session,
// moved only when a deadline comes earlier than the time it fires; firing
// before a later deadline, it sleeps again until that one.
awaitable<void> session::watch(std::shared_ptr<session>) {
  while (state_ != state::closed) {
    timerAt_ = std::min(deadline_, steadyClock::now() + std::chrono::hours(1));
    timer_.expires_at(timerAt_);
    errorCode ec;
    co_await timer_.async_wait(onError(ec));
    if (state_ == state::closed) break;
    if (steadyClock::now() < deadline_) continue;
    deadline_ = steadyClock::time_point::max();  // sleeps until the next arm
    if (phase_ == phase::idle) continue;         // a deadline left over from the last phase
    expired_ = true;
    if (phase_ == phase::inbound) {
      in_.close();
    } else {
      down_.cancel();
    }
  }
}

// Guards `p` until `limit` from now; a zero limit never expires.
void session::arm(phase p, seconds limit) {
  phase_ = p;
  expired_ = false;
  const auto at = limit.count() > 0 ? steadyClock::now() + toDuration(limit) : steadyClock::time_point::max();
  deadline_ = at;
  if (at < timerAt_) timer_.cancel();
}

void session::disarm() { phase_ = phase::idle; }

seconds session::remaining() const {
  if (deadline_ == steadyClock::time_point::max()) return seconds(0);
  return std::max(seconds(0.001), std::chrono::duration_cast<seconds>(deadline_ - steadyClock::now()));
}

// How long a sender may take to read its ACK: the idle timeout, or the ACK
// timeout when there is none; no more than the ACK timeout once stopping.
seconds session::replyLimit(seconds idle) const {
  if (idle.count() == 0) return g_.cfg.ackTimeout;
  return stopping_ ? std::min(idle, g_.cfg.ackTimeout) : idle;
}

// The connection's life; returns why it ended.
awaitable<std::string> session::serve() {
  if (w_.stopping) co_return "shutting down";
  errorCode ec;
  if (auto* tls = in_.tls()) {
    arm(phase::inbound, g_.cfg.idleTimeout);
    co_await tls->async_handshake(asio::ssl::stream_base::server, onError(ec));
    disarm();
    if (ec && !stopping_) g_.count.count(expired_ ? tlsFailure::timeout : tlsFailureOf(ec));
    if (ec) co_return stopping_ ? "shutting down" : expired_ ? "no TLS handshake within the idle timeout"
                                                             : "TLS handshake failed: " + reason(ec);
  }
  state_ = state::waiting;
  const std::string subject = in_.tls() ? peerSubject(*in_.tls()) : std::string();
  logLine("connection from " + peer_ + " opened" + (subject.empty() ? "" : " (client certificate " + subject + ")"));
  std::uint64_t skipped = 0;
  for (;;) {
    const frameReader::event e = inFrames_.next();
    g_.count.skipped.fetch_add(inFrames_.skipped() - skipped, std::memory_order_relaxed);
    skipped = inFrames_.skipped();
    if (!inFrames_.midFrame()) {
      frameBegan_.reset();
    } else if (!frameBegan_) {
      frameBegan_ = steadyClock::now();
    }
    if (e == frameReader::event::frame) {
      state_ = state::relaying;
      if (std::string why = co_await relay(inFrames_.message()); !why.empty()) co_return why;
      if (stopping_) co_return "shutting down";
      continue;
    }
    if (e == frameReader::event::oversize) {
      co_return co_await refuseFrame(inFrames_.message(), outcome::oversize,
                                     "message larger than " + std::to_string(g_.cfg.maxMessage) + " bytes");
    }
    if (!account()) {
      co_return co_await refuseFrame(inFrames_.pending().substr(1), outcome::overBudget,
                                     "the relay holds too much of unfinished frames");
    }
    if (stopping_) co_return "shutting down";
    state_ = state::waiting;
    const bool frameDeadline = armRead();
    const std::size_t n = co_await in_.readSome(inFrames_.space(), ec);
    disarm();
    if (ec) {
      const bool mid = inFrames_.midFrame();
      if (stopping_) co_return "shutting down";
      if (expired_ && frameDeadline) {
        g_.count.frameTimeouts.fetch_add(1, std::memory_order_relaxed);
        co_return "no whole frame within the frame timeout";
      }
      if (expired_) {
        g_.count.idleTimeouts.fetch_add(1, std::memory_order_relaxed);
        co_return mid ? "idle timeout in the middle of a frame" : "idle timeout";
      }
      if (closedByPeer(ec)) co_return mid ? "the sender left in the middle of a frame" : "closed by the sender";
      co_return "read error: " + reason(ec);
    }
    inFrames_.commit(n);
  }
}

// Guards the next read with the sooner of the idle timeout and the open
// frame's deadline (a sender of a byte a second never idles); true when the
// frame's deadline is the one armed.
bool session::armRead() {
  seconds limit = g_.cfg.idleTimeout;
  bool frame = false;
  if (frameBegan_) {
    const seconds left = std::max(seconds(0.001), std::chrono::duration_cast<seconds>(
                                                      *frameBegan_ + toDuration(g_.cfg.frameTimeout) - steadyClock::now()));
    frame = limit.count() == 0 || left <= limit;
    if (frame) limit = left;
  }
  arm(phase::inbound, limit);
  return frame;
}

// Counts this connection's unfinished frame in the bytes held for all
// connections; false when that passes --max-buffered.
bool session::account() {
  const std::uint64_t now = inFrames_.pending().size();
  if (now == held_) return true;
  if (now < held_) {
    g_.count.buffered.fetch_sub(held_ - now, std::memory_order_relaxed);
    held_ = now;
    return true;
  }
  const std::uint64_t total = g_.count.buffered.fetch_add(now - held_, std::memory_order_relaxed) + (now - held_);
  held_ = now;
  return total <= g_.cfg.maxBuffered;
}

// Answers a frame that the relay will not read to its end with AR (its
// header read from `head`, its first bytes), and ends the connection.
awaitable<std::string> session::refuseFrame(std::string_view head, outcome o, const std::string& text) {
  logLine(aboutMessage(peer_, readMshHeader(head).fields[10]) + "frame refused (AR): " + text +
          "; closing the connection");
  g_.count.count(o);
  co_await answerOwn(head, fate::oversize, text);
  co_return text;
}

// De-identifies one message, hands it on and answers the sender. Returns why
// the connection must close, or nothing.
awaitable<std::string> session::relay(std::string_view message) {
  const system_clock::time_point arrival = system_clock::now();
  g_.count.bytesIn.fetch_add(message.size(), std::memory_order_relaxed);
  // Anything else would reach the downstream as bytes it cannot answer, and the
  // sender would wait out the ACK timeout for nothing.
  const std::string_view controlId = readMshHeader(message).fields[10];
  if (!beginsWithMsh(message)) {
    logLine(aboutMessage(peer_, {}) + "frame refused (AR): " + std::string(kNoMshText));
    g_.count.count(outcome::noMsh);
    co_return co_await answerOwn(message, fate::notMessage, kNoMshText);
  }
  const std::shared_ptr<const nimbrel::deidentifier> deid = g_.deid.load();
  const nimbrel::output out = g_.fields ? deid->process(message, *g_.fields) : deid->process(message);
  if (!out.ok()) {
    logLine(aboutMessage(peer_, controlId) + "frame refused (" + std::string(ackCode(fate::refused, out.kind)) +
            "): " + out.text);
    g_.count.count(out.kind == nimbrel::errorKind::noMessage ? outcome::notAMessage : outcome::libraryFault);
    co_return co_await answerOwn(message, fate::refused, out.text, out.kind);
  }
  if (g_.dir) {
    std::string name;
    const std::string error = co_await asio::co_spawn(*g_.files, store(out.bytes, arrival, name), asio::use_awaitable);
    g_.exchanged(error.empty());
    if (!error.empty()) {
      g_.storeLog.line(aboutMessage(peer_, controlId) + error + " (AE)");
      g_.count.count(outcome::storeFailed);
      co_return co_await answerOwn(message, fate::unstored, "the message could not be stored");
    }
    g_.count.dirWrites.fetch_add(1, std::memory_order_relaxed);
    delivered(out.bytes.size());
    g_.count.count(outcome::stored);
    co_return co_await answerOwn(message, fate::stored, "");
  }
  failure f;
  arm(phase::downstream, g_.cfg.ackTimeout);
  const steadyClock::time_point sent = steadyClock::now();
  // MSH is never rewritten: the control ID forwarded is the sender's.
  const std::string_view ack = co_await down_.forward(out.bytes, controlId, f);
  disarm();
  g_.exchanged(ack.data() != nullptr);
  if (ack.data() == nullptr) {
    g_.count.count(f.why);  // failures by reason, not among the durations
    co_return co_await answerOwn(message, fate::undelivered, f.ackText);
  }
  g_.count.exchange.observe(steadyClock::now() - sent);
  delivered(out.bytes.size());
  const outcome answered = downstreamOutcome(msaCode(ack));
  g_.count.count(answered);
  if (answered != outcome::downstreamAA) g_.count.downstreamNegative.fetch_add(1, std::memory_order_relaxed);
  co_return co_await answer(ack);
}

awaitable<std::string> session::store(std::string_view bytes, system_clock::time_point arrival, std::string& name) {
  co_return g_.dir->store(bytes, arrival, name);
}

void session::delivered(std::size_t bytes) {
  ++relayed_;
  g_.count.relayed.fetch_add(1, std::memory_order_relaxed);
  g_.count.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

std::string session::ackId() {
  return std::string("NIMBREL").append(std::to_string(g_.ackSeq.fetch_add(1, std::memory_order_relaxed) + 1));
}

// An acknowledgement of the relay's own for `message`.
awaitable<std::string> session::answerOwn(std::string_view message, fate f, std::string_view text,
                                          nimbrel::errorKind why) {
  const std::string_view code = ackCode(f, why);
  if (code != "AA") {
    ++negatives_;
    g_.count.negative.fetch_add(1, std::memory_order_relaxed);
  }
  co_return co_await answer(buildAck(readMshHeader(message), code, text, ackId(), system_clock::now()));
}

// Sends one framed reply to the sender; returns why the connection must close,
// or nothing.
awaitable<std::string> session::answer(std::string_view body) {
  state_ = state::answering;
  arm(phase::inbound, replyLimit(g_.cfg.idleTimeout));
  errorCode ec;
  co_await in_.writeFramed(body, ec);
  disarm();
  if (!ec) co_return std::string();
  if (stopping_ || expired_) co_return "the sender did not take its ACK";
  co_return "write error: " + reason(ec);
}

awaitable<void> startSession(worker& w, shared& g, tcp::socket s) {
  auto self = std::make_shared<session>(w, g, std::move(s));
  co_await self->run(self);
}

}  // namespace nimbrel::relay
