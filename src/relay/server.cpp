#include "relay/server.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "relay/ack.h"
#include "relay/coro.h"
#include "relay/counters.h"
#include "relay/exposition.h"
#include "relay/frames.h"
#include "relay/log.h"
#include "relay/metrics.h"
#include "relay/spool.h"

namespace nimbrel::relay {
namespace {

using asio::awaitable;
using errorCode = asio::error_code;
using tcp = asio::ip::tcp;
using steadyClock = std::chrono::steady_clock;
using std::chrono::system_clock;

steadyClock::duration toDuration(seconds s) { return std::chrono::duration_cast<steadyClock::duration>(s); }

std::string format(const tcp::endpoint& e) {
  return format(endpoint{e.address().to_string(), e.port()});
}

// What every session reads; fixed before the first connection is accepted,
// except the counters.
struct shared {
  shared(const config& c, const nimbrel::deidentifier& d) : cfg(c), deid(d) {}
  const config& cfg;
  const nimbrel::deidentifier& deid;
  std::string toName;                       // the downstream as the log names it
  std::optional<asio::ip::address> toAddress;  // when --to gives an address, not a name
  std::optional<asio::ssl::context> listenTls;
  std::optional<asio::ssl::context> toTls;
  std::unique_ptr<spool> dir;
  std::unique_ptr<asio::thread_pool> files;  // where --to-dir writes wait for the disk
  counters count;
  // With --metrics: the library's counts of every message.
  std::unique_ptr<nimbrel::report> fields;
  std::atomic<std::uint64_t> ackSeq{0};
};

// One TCP connection, with TLS on top or not.
class link {
 public:
  explicit link(tcp::socket s) : sock_(std::move(s)) {}

  void useTls(asio::ssl::context& ctx) { tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(sock_, ctx); }
  asio::ssl::stream<tcp::socket&>* tls() { return tls_.get(); }
  tcp::socket& socket() { return sock_; }

  awaitable<std::size_t> readSome(std::span<char> into, errorCode& ec) {
    if (tls_) co_return co_await tls_->async_read_some(asio::buffer(into.data(), into.size()), onError(ec));
    co_return co_await sock_.async_read_some(asio::buffer(into.data(), into.size()), onError(ec));
  }

  // Sends `body` framed: start byte, body, end bytes.
  awaitable<void> writeFramed(std::string_view body, errorCode& ec) {
    if (!tls_) {
      const std::array<asio::const_buffer, 3> parts{asio::buffer(&kStartBlock, 1), asio::buffer(body),
                                                    asio::buffer(kEndBlock)};
      co_await asio::async_write(sock_, parts, onError(ec));
      co_return;
    }
    // One TLS record rather than three.
    scratch_.assign(1, kStartBlock).append(body).append(kEndBlock);
    co_await asio::async_write(*tls_, asio::buffer(scratch_), onError(ec));
  }

  // Whether the peer has closed its side or the connection broke, without
  // reading: a downstream that closed an idle connection is reconnected before
  // a message is sent into the void.
  bool peerGone() {
    pollfd p{sock_.native_handle(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  void close() {
    errorCode ignored;
    sock_.close(ignored);
  }

 private:
  tcp::socket sock_;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
  std::string scratch_;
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

// Why the downstream did not take a message: the text for the negative ACK and
// the detail for the log.
struct failure {
  std::string_view ackText;
  std::string detail;
  outcome why = outcome::connectionBroke;
};

std::string reason(const errorCode& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    const char* r = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    if (r != nullptr) return r;
  }
  return ec.message();
}

bool closedByPeer(const errorCode& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::connection_reset;
}

class session : public std::enable_shared_from_this<session> {
 public:
  session(worker& w, shared& g, tcp::socket s)
      : w_(w),
        g_(g),
        in_(std::move(s)),
        inFrames_(g.cfg.maxMessage),
        downFrames_(g.cfg.maxMessage),
        timer_(w.ctx) {
    errorCode ec;
    const tcp::endpoint remote = in_.socket().remote_endpoint(ec);
    peer_ = ec ? "an unknown peer" : format(remote);
    in_.socket().set_option(tcp::no_delay(true), ec);
    if (g_.listenTls) in_.useTls(*g_.listenTls);
    w_.sessions.insert(this);
    g_.count.open.fetch_add(1, std::memory_order_relaxed);
    g_.count.accepted.fetch_add(1, std::memory_order_relaxed);
  }

  ~session() {
    w_.sessions.erase(this);
    g_.count.open.fetch_sub(1, std::memory_order_relaxed);
  }

  awaitable<void> run(std::shared_ptr<session> self) {
    asio::co_spawn(w_.ctx, watch(self), asio::detached);
    std::string why;
    try {
      why = co_await serve();
    } catch (const std::exception& e) {
      why = std::string("internal error: ") + e.what();
    }
    done_ = true;
    timer_.cancel();
    in_.close();
    if (down_) down_->close();
    if (!opened_) {
      logLine("connection from " + peer_ + " refused: " + why);
    } else {
      logLine("connection from " + peer_ + " closed (" + why + "): " + std::to_string(relayed_) + " relayed, " +
              std::to_string(negatives_) + " negative ACKs, " + std::to_string(inFrames_.skipped()) +
              " bytes skipped");
    }
  }

  // On the worker's thread: finish the message in flight, if any, then close.
  void stop() {
    stopping_ = true;
    if (reading_) {
      in_.close();  // waiting for a frame: nothing is in flight
    } else if (phase_ == phase::inbound) {
      arm(phase::inbound, replyLimit(remaining()));
    }
  }

 private:
  // What the deadline guards: nothing, the sender's side or the downstream.
  enum class phase { idle, inbound, downstream };

  // Closes the guarded side when its deadline passes. One timer per session,
  // moved only when a deadline comes earlier than the one it waits for.
  awaitable<void> watch(std::shared_ptr<session>) {
    while (!done_) {
      timer_.expires_at(std::min(deadline_, steadyClock::now() + std::chrono::hours(1)));
      errorCode ec;
      co_await timer_.async_wait(onError(ec));
      if (done_) break;
      if (steadyClock::now() < deadline_) continue;
      deadline_ = steadyClock::time_point::max();  // sleeps until the next arm
      if (phase_ == phase::idle) continue;         // a deadline left over from the last phase
      expired_ = true;
      if (phase_ == phase::inbound) {
        in_.close();
      } else {
        if (resolver_) resolver_->cancel();
        if (down_) down_->close();
      }
    }
  }

  // Guards `p` until `limit` from now; a zero limit never expires.
  void arm(phase p, seconds limit) {
    phase_ = p;
    expired_ = false;
    const auto at = limit.count() > 0 ? steadyClock::now() + toDuration(limit) : steadyClock::time_point::max();
    const bool earlier = at < deadline_;
    deadline_ = at;
    if (earlier) timer_.cancel();
  }

  void disarm() { phase_ = phase::idle; }

  seconds remaining() const {
    if (deadline_ == steadyClock::time_point::max()) return seconds(0);
    return std::max(seconds(0.001), std::chrono::duration_cast<seconds>(deadline_ - steadyClock::now()));
  }

  // How long a sender may take to read its ACK: the idle timeout, or the ACK
  // timeout when there is none; no more than the ACK timeout once stopping.
  seconds replyLimit(seconds idle) const {
    if (idle.count() == 0) return g_.cfg.ackTimeout;
    return stopping_ ? std::min(idle, g_.cfg.ackTimeout) : idle;
  }

  // The connection's life; returns why it ended.
  awaitable<std::string> serve() {
    if (w_.stopping) co_return "shutting down";
    errorCode ec;
    if (auto* tls = in_.tls()) {
      arm(phase::inbound, g_.cfg.idleTimeout);
      reading_ = true;
      co_await tls->async_handshake(asio::ssl::stream_base::server, onError(ec));
      reading_ = false;
      disarm();
      if (ec) co_return stopping_ ? "shutting down" : expired_ ? "no TLS handshake within the idle timeout"
                                                               : "TLS handshake failed: " + reason(ec);
    }
    opened_ = true;
    logLine("connection from " + peer_ + " opened");
    std::uint64_t skipped = 0;
    for (;;) {
      const frameReader::event e = inFrames_.next();
      g_.count.skipped.fetch_add(inFrames_.skipped() - skipped, std::memory_order_relaxed);
      skipped = inFrames_.skipped();
      if (e == frameReader::event::frame) {
        if (std::string why = co_await relay(inFrames_.message()); !why.empty()) co_return why;
        if (stopping_) co_return "shutting down";
        continue;
      }
      if (e == frameReader::event::oversize) {
        const std::string text = "message larger than " + std::to_string(g_.cfg.maxMessage) + " bytes";
        logLine(peer_ + ": frame refused (AR): " + text + "; closing the connection");
        co_await answerNegative(inFrames_.message(), outcome::oversize, text);
        co_return "oversize frame";
      }
      if (stopping_) co_return "shutting down";
      arm(phase::inbound, g_.cfg.idleTimeout);
      reading_ = true;
      const std::size_t n = co_await in_.readSome(inFrames_.space(), ec);
      reading_ = false;
      disarm();
      if (ec) {
        const bool mid = inFrames_.midFrame();
        if (stopping_) co_return "shutting down";
        if (expired_) co_return mid ? "idle timeout in the middle of a frame" : "idle timeout";
        if (closedByPeer(ec)) co_return mid ? "the sender left in the middle of a frame" : "closed by the sender";
        co_return "read error: " + reason(ec);
      }
      inFrames_.commit(n);
    }
  }

  // De-identifies one message, hands it on and answers the sender. Returns why
  // the connection must close, or nothing.
  awaitable<std::string> relay(std::string_view message) {
    const system_clock::time_point arrival = system_clock::now();
    g_.count.bytesIn.fetch_add(message.size(), std::memory_order_relaxed);
    // Anything else would reach the downstream as bytes it cannot answer, and
    // the sender would wait out the ACK timeout for nothing.
    if (!beginsWithMsh(message)) {
      logLine(peer_ + ": frame refused (AR): " + std::string(kNoMshText));
      co_return co_await answerNegative(message, outcome::noMsh, kNoMshText);
    }
    const nimbrel::output out = g_.fields ? g_.deid.process(message, *g_.fields) : g_.deid.process(message);
    if (!out.ok()) {
      logLine(peer_ + ": frame refused (AR): " + out.error);
      co_return co_await answerNegative(message, outcome::notAMessage, out.error);
    }
    if (g_.dir) {
      std::string error;
      const std::string name = co_await asio::co_spawn(*g_.files, store(out.bytes, arrival, error),
                                                       asio::use_awaitable);
      if (name.empty()) {
        logLine(peer_ + ": " + error + " (AE)");
        co_return co_await answerNegative(message, outcome::storeFailed, "the message could not be stored");
      }
      g_.count.dirWrites.fetch_add(1, std::memory_order_relaxed);
      delivered(out.bytes.size());
      g_.count.count(outcome::stored);
      co_return co_await answer(buildAck(readHeader(message), "AA", "", ackId(), system_clock::now()));
    }
    failure f;
    const steadyClock::time_point sent = steadyClock::now();
    const std::string_view ack = co_await forward(out.bytes, f);
    g_.count.exchange.observe(steadyClock::now() - sent);
    g_.count.downstreamUp.store(ack.data() == nullptr ? 0 : 1, std::memory_order_relaxed);
    if (ack.data() == nullptr) {
      if (!downLost_) logLine(peer_ + ": downstream " + g_.toName + " lost: " + f.detail);
      downLost_ = true;
      co_return co_await answerNegative(message, f.why, f.ackText);
    }
    delivered(out.bytes.size());
    g_.count.count(downstreamOutcome(ackCode(ack)));
    co_return co_await answer(ack);
  }

  awaitable<std::string> store(std::string_view bytes, system_clock::time_point arrival, std::string& error) {
    co_return g_.dir->store(bytes, arrival, error);
  }

  void delivered(std::size_t bytes) {
    ++relayed_;
    g_.count.relayed.fetch_add(1, std::memory_order_relaxed);
    g_.count.bytes.fetch_add(bytes, std::memory_order_relaxed);
  }

  std::string ackId() {
    return std::string("NIMBREL").append(std::to_string(g_.ackSeq.fetch_add(1, std::memory_order_relaxed) + 1));
  }

  awaitable<std::string> answerNegative(std::string_view message, outcome why, std::string_view text) {
    ++negatives_;
    g_.count.negative.fetch_add(1, std::memory_order_relaxed);
    g_.count.count(why);
    const std::string_view code = kOutcomes[static_cast<std::size_t>(why)].result;
    co_return co_await answer(buildAck(readHeader(message), code, text, ackId(), system_clock::now()));
  }

  // Sends one framed reply to the sender; returns why the connection must close,
  // or nothing.
  awaitable<std::string> answer(std::string_view body) {
    arm(phase::inbound, replyLimit(g_.cfg.idleTimeout));
    errorCode ec;
    co_await in_.writeFramed(body, ec);
    disarm();
    if (!ec) co_return std::string();
    if (stopping_ || expired_) co_return "the sender did not take its ACK";
    co_return "write error: " + reason(ec);
  }

  // Sends the de-identified message downstream and returns its ACK (a view into
  // the downstream reader, valid until the next message), or sets `f` and
  // returns a null view. Connecting, sending and the ACK share one deadline.
  awaitable<std::string_view> forward(std::string_view bytes, failure& f) {
    arm(phase::downstream, g_.cfg.ackTimeout);
    if (down_ && down_->peerGone()) dropDownstream();
    if (!down_ && !co_await connect(f)) {
      disarm();
      co_return std::string_view();
    }
    errorCode ec;
    co_await down_->writeFramed(bytes, ec);
    while (!ec) {
      const frameReader::event e = downFrames_.next();
      if (e == frameReader::event::frame) {
        disarm();
        co_return downFrames_.message();
      }
      if (e == frameReader::event::oversize) {
        f = {"the downstream's reply was too large", "its reply is larger than --max-message", outcome::replyTooLarge};
        break;
      }
      const std::size_t n = co_await down_->readSome(downFrames_.space(), ec);
      downFrames_.commit(n);
    }
    if (ec) {
      if (expired_) {
        f = {"no ACK from the downstream within the ACK timeout", "no ACK within the ACK timeout", outcome::ackTimeout};
      } else if (closedByPeer(ec)) {
        f = {"the downstream closed the connection before its ACK", "closed the connection before its ACK",
             outcome::closedBeforeAck};
      } else {
        f = {"the downstream connection broke", reason(ec), outcome::connectionBroke};
      }
    }
    disarm();
    dropDownstream();
    co_return std::string_view();
  }

  awaitable<bool> connect(failure& f) {
    const asio::any_io_executor ex = w_.ctx.get_executor();
    down_.emplace(tcp::socket(ex));
    errorCode ec;
    const std::uint16_t port = g_.cfg.to.port;
    if (g_.toAddress) {
      co_await down_->socket().async_connect(tcp::endpoint(*g_.toAddress, port), onError(ec));
    } else {
      resolver_.emplace(ex);
      const auto found = co_await resolver_->async_resolve(g_.cfg.to.host, std::to_string(port), onError(ec));
      resolver_.reset();
      if (!ec) co_await asio::async_connect(down_->socket(), found, onError(ec));
    }
    if (!ec) down_->socket().set_option(tcp::no_delay(true), ec);
    if (!ec && g_.toTls) {
      down_->useTls(*g_.toTls);
      auto* tls = down_->tls();
      if (!g_.toAddress) SSL_set_tlsext_host_name(tls->native_handle(), g_.cfg.to.host.c_str());
      tls->set_verify_callback(asio::ssl::host_name_verification(g_.cfg.to.host));
      co_await tls->async_handshake(asio::ssl::stream_base::client, onError(ec));
      if (ec && !expired_) {
        f = {"the downstream's TLS handshake failed", "TLS handshake failed: " + reason(ec), outcome::tlsFailed};
        dropDownstream();
        co_return false;
      }
    }
    if (ec) {
      f = expired_ ? failure{"the downstream did not answer within the ACK timeout", "no connection within the ACK timeout",
                             outcome::ackTimeout}
                   : failure{"the downstream cannot be reached", "cannot connect: " + reason(ec), outcome::unreachable};
      dropDownstream();
      co_return false;
    }
    if (downLost_) logLine(peer_ + ": downstream " + g_.toName + " regained");
    downLost_ = false;
    g_.count.connects.fetch_add(1, std::memory_order_relaxed);
    if (connectedBefore_) g_.count.reconnects.fetch_add(1, std::memory_order_relaxed);
    connectedBefore_ = true;
    co_return true;
  }

  void dropDownstream() {
    if (down_) down_->close();
    down_.reset();
    downFrames_ = frameReader(g_.cfg.maxMessage);
  }

  worker& w_;
  shared& g_;
  std::string peer_;
  link in_;
  std::optional<link> down_;
  std::optional<tcp::resolver> resolver_;
  frameReader inFrames_;
  frameReader downFrames_;
  asio::steady_timer timer_;
  steadyClock::time_point deadline_ = steadyClock::time_point::max();
  phase phase_ = phase::idle;
  bool expired_ = false;   // the deadline of the current phase passed
  bool reading_ = false;   // waiting for the sender, nothing in flight
  bool stopping_ = false;
  bool done_ = false;
  bool opened_ = false;
  bool downLost_ = false;  // the downstream failed and has not been reached since
  bool connectedBefore_ = false;  // this session has had a downstream connection
  std::uint64_t relayed_ = 0;
  std::uint64_t negatives_ = 0;
};

awaitable<void> startSession(worker& w, shared& g, tcp::socket s) {
  auto self = std::make_shared<session>(w, g, std::move(s));
  co_await self->run(self);
}

void logFailure(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    logLine(std::string("connection failed: ") + x.what());
  }
}

// Lets the process hold two descriptors per connection for thousands of them.
void raiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

// A context for TLS 1.2 and later.
std::optional<asio::ssl::context> tlsContext(asio::ssl::context::method m) {
  std::optional<asio::ssl::context> c(std::in_place, m);
  c->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
  SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
  return c;
}

class server {
 public:
  server(const config& cfg, const nimbrel::deidentifier& deid)
      : g_{cfg, deid}, acceptor_(main_), signals_(main_, SIGTERM, SIGINT), statsTimer_(main_) {}

  int run() {
    if (std::string why = setUp(); !why.empty()) {
      logLine(why);
      return 1;
    }
    for (auto& w : workers_) w->thread = std::thread([this, &w] {
      w->ctx.run();
      asio::post(main_, [this] {
        if (++finished_ == workers_.size()) {
          signals_.cancel();
          statsTimer_.cancel();
        }
      });
    });
    asio::co_spawn(main_, acceptLoop(), asio::detached);
    asio::co_spawn(main_, signalLoop(), asio::detached);
    if (metrics_) metrics_->start();
    if (g_.cfg.stats.count() > 0) asio::co_spawn(main_, statsLoop(), asio::detached);
    errorCode ec;
    logLine("listening on " + format(acceptor_.local_endpoint(ec)));
    if (metrics_) logLine("metrics on " + metrics_->where());
    main_.run();
    for (auto& w : workers_) w->thread.join();
    logLine("stopped");
    return 0;
  }

 private:
  std::string setUp() {
    const config& c = g_.cfg;
    raiseDescriptorLimit();
    errorCode ec;
    if (!c.tlsCert.empty()) {
      g_.listenTls = tlsContext(asio::ssl::context::tls_server);
      g_.listenTls->use_certificate_chain_file(c.tlsCert, ec);
      if (ec) return "cannot load the certificate " + c.tlsCert + ": " + reason(ec);
      g_.listenTls->use_private_key_file(c.tlsKey, asio::ssl::context::pem, ec);
      if (ec) return "cannot load the private key " + c.tlsKey + ": " + reason(ec);
      if (!c.tlsClientCa.empty()) {
        g_.listenTls->load_verify_file(c.tlsClientCa, ec);
        if (ec) return "cannot load the client CAs " + c.tlsClientCa + ": " + reason(ec);
        SSL_CTX_set_client_CA_list(g_.listenTls->native_handle(), SSL_load_client_CA_file(c.tlsClientCa.c_str()));
        g_.listenTls->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
      }
    }
    if (c.toTls) {
      g_.toTls = tlsContext(asio::ssl::context::tls_client);
      if (c.toCa.empty()) {
        g_.toTls->set_default_verify_paths(ec);
      } else {
        g_.toTls->load_verify_file(c.toCa, ec);
      }
      if (ec) return "cannot load the CAs " + (c.toCa.empty() ? std::string("of the system") : c.toCa) + ": " + reason(ec);
      g_.toTls->set_verify_mode(asio::ssl::verify_peer);
    }
    if (!c.toDir.empty()) {
      g_.dir = std::make_unique<spool>(c.toDir);
      if (!g_.dir->error().empty()) return g_.dir->error();
      g_.files = std::make_unique<asio::thread_pool>(c.threads);
    } else {
      g_.toName = format(c.to);
      const asio::ip::address a = asio::ip::make_address(c.to.host, ec);
      if (!ec) g_.toAddress = a;
    }

    const std::string listenName = format(c.listen);
    tcp::resolver resolver(main_);
    const auto found = resolver.resolve(c.listen.host, std::to_string(c.listen.port), ec);
    if (ec || found.empty()) return "cannot listen on " + listenName + ": " + (ec ? reason(ec) : "no address");
    const tcp::endpoint at = *found.begin();
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return "cannot listen on " + listenName + ": " + reason(ec);

    if (!c.metrics.host.empty()) {
      g_.fields = std::make_unique<nimbrel::report>();
      metrics_.emplace(main_, [this] {
        if (g_.dir) g_.count.fsyncFailures.store(g_.dir->flushFailures(), std::memory_order_relaxed);
        return exposition(g_.count, !g_.dir, *g_.fields);
      });
      if (std::string why = metrics_->open(c.metrics); !why.empty()) return why;
    }

    for (unsigned i = 0; i < c.threads; ++i) workers_.push_back(std::make_unique<worker>());
    return {};
  }

  awaitable<void> acceptLoop() {
    for (std::size_t next = 0;; next = (next + 1) % workers_.size()) {
      worker& w = *workers_[next];
      errorCode ec;
      tcp::socket s = co_await acceptor_.async_accept(w.ctx, onError(ec));
      if (stopping_) co_return;
      if (ec) {
        // Out of descriptors or memory: say so, and let the situation change.
        logLine("cannot accept a connection: " + reason(ec));
        asio::steady_timer pause(main_, std::chrono::milliseconds(100));
        co_await pause.async_wait(onError(ec));
        continue;
      }
      asio::co_spawn(w.ctx, startSession(w, g_, std::move(s)), logFailure);
    }
  }

  awaitable<void> signalLoop() {
    errorCode ec;
    co_await signals_.async_wait(onError(ec));
    if (ec) co_return;
    beginStop();
    co_await signals_.async_wait(onError(ec));
    if (ec) co_return;
    logLine("second signal: exiting at once");
    std::_Exit(1);
  }

  awaitable<void> statsLoop() {
    const auto every = toDuration(g_.cfg.stats);
    for (auto at = steadyClock::now() + every; !stopping_; at += every) {
      statsTimer_.expires_at(at);
      errorCode ec;
      co_await statsTimer_.async_wait(onError(ec));
      if (ec || stopping_) co_return;
      const counters& t = g_.count;
      logLine("stats: " + std::to_string(t.relayed.load()) + " messages relayed (" + std::to_string(t.bytes.load()) +
              " bytes), " + std::to_string(t.negative.load()) + " negative ACKs, " +
              std::to_string(t.skipped.load()) + " bytes skipped outside frames, " + std::to_string(t.open.load()) +
              " connections open");
    }
  }

  void beginStop() {
    stopping_ = true;
    errorCode ec;
    acceptor_.close(ec);
    statsTimer_.cancel();
    if (metrics_) metrics_->stop();
    logLine("stopping: " + std::to_string(g_.count.open.load()) + " connections to finish");
    for (auto& w : workers_) {
      asio::post(w->ctx, [&w = *w] {
        w.stopping = true;
        // stop() may end a session at once; iterate over a copy.
        const std::vector<session*> now(w.sessions.begin(), w.sessions.end());
        for (session* s : now) s->stop();
      });
      w->guard.reset();
    }
  }

  shared g_;
  asio::io_context main_{1};
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer statsTimer_;
  std::optional<metricsEndpoint> metrics_;
  std::vector<std::unique_ptr<worker>> workers_;
  std::size_t finished_ = 0;
  bool stopping_ = false;
};

}  // namespace

int serve(const config& cfg, const nimbrel::deidentifier& deid) {
  std::signal(SIGPIPE, SIG_IGN);
  server s(cfg, deid);
  return s.run();
}

}  // namespace nimbrel::relay
