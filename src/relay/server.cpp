#include "relay/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <string.h>
#include <sys/resource.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/io.h"
#include "relay/context.h"
#include "relay/exposition.h"
#include "relay/log.h"
#include "relay/metrics.h"
#include "relay/notify.h"
#include "relay/session.h"
#include "relay/spool.h"
#include "relay/transport.h"

namespace nimbrel::relay {
namespace {

// The end of a session that failed before it could say why itself.
auto logFailure(std::string peer) {
  return [peer = std::move(peer)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      logLine("connection from " + peer + " failed: " + x.what());
    }
  };
}

// Lets the process hold two descriptors per connection for thousands of them;
// returns the limit now in force.
std::uint64_t raiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &r) != 0) ::getrlimit(RLIMIT_NOFILE, &r);
  }
  return r.rlim_cur;
}

// How many senders' connections may be open at once: --max-connections, or
// fewer when the descriptors would run out first. Each takes two (its own and
// its downstream's); the rest stays in reserve for the listening sockets, the
// metrics endpoint and its scrapes, each thread's event loop and the files
// being written, so that those keep working with every connection taken.
std::uint64_t connectionCap(const config& c, std::uint64_t descriptors) {
  const std::uint64_t reserve = 64 + 4 * std::uint64_t{c.threads};
  const std::uint64_t fit = descriptors > reserve + 2 ? (descriptors - reserve) / 2 : 1;
  return std::min(c.maxConnections, fit);
}

// TLS files are far below this; a link to an endless file given for one would
// otherwise be read until memory runs out.
constexpr std::size_t kTlsFileLimit = std::size_t{1} << 20;

// Why the TLS file at `path` (the `what` of the log) is refused for its size;
// "" when it is not, is not named, or cannot be read, which loading it tells.
std::string refuseLargeTlsFile(const std::string& path, std::string_view what) {
  if (path.empty()) return {};
  const uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string pem;
  const bool large = fd && !readUpTo(fd.get(), kTlsFileLimit, pem) && errno == EFBIG;
  ::explicit_bzero(pem.data(), pem.size());  // a private key must not outlive the check
  if (!large) return {};
  return "the " + std::string(what) + " " + path + " is larger than the limit of 1 MiB";
}

// The context for senders' TLS from the files of `c`, as they are now: "" with
// `out` set, or why not.
std::string loadListenTls(const config& c, std::shared_ptr<asio::ssl::context>& out) {
  for (const auto& [path, what] : {std::pair{&c.tlsCert, "certificate"}, std::pair{&c.tlsKey, "private key"},
                                   std::pair{&c.tlsClientCa, "client CAs"}}) {
    if (std::string why = refuseLargeTlsFile(*path, what); !why.empty()) return why;
  }
  errorCode ec;
  std::shared_ptr<asio::ssl::context> tls = tlsContext(asio::ssl::context::tls_server);
  tls->use_certificate_chain_file(c.tlsCert, ec);
  if (ec) return "cannot load the certificate " + c.tlsCert + ": " + reason(ec);
  tls->use_private_key_file(c.tlsKey, asio::ssl::context::pem, ec);
  if (ec) return "cannot load the private key " + c.tlsKey + ": " + reason(ec);
  if (!c.tlsClientCa.empty()) {
    tls->load_verify_file(c.tlsClientCa, ec);
    if (ec) return "cannot load the client CAs " + c.tlsClientCa + ": " + reason(ec);
    SSL_CTX_set_client_CA_list(tls->native_handle(), SSL_load_client_CA_file(c.tlsClientCa.c_str()));
    tls->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  }
  out = std::move(tls);
  return {};
}

// Warns when the certificate of `tls` has expired or expires within 30 days,
// and publishes when it expires.
void checkExpiry(const std::string& file, asio::ssl::context& tls, counters& count) {
  constexpr std::int64_t kSoon = 30 * 24 * 3600;
  const std::int64_t expiry = certificateExpiry(tls);
  count.certExpiry.store(static_cast<std::uint64_t>(std::max<std::int64_t>(expiry, 0)), std::memory_order_relaxed);
  const std::int64_t now = std::time(nullptr);
  if (expiry == 0 || expiry - now > kSoon) return;
  char when[32];
  const std::time_t t = static_cast<std::time_t>(expiry);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
  logLine("warning: the certificate " + file + (expiry <= now ? " expired on " : " expires on ") + when +
          (expiry <= now ? ": senders will refuse it" : ", within 30 days"));
}

class server {
 public:
  server(const config& cfg, std::shared_ptr<const nimbrel::deidentifier> deid, deidLoader reload)
      : g_{cfg, std::move(deid)},
        reload_(std::move(reload)),
        acceptor_(main_),
        signals_(main_, SIGTERM, SIGINT),
        others_(main_, SIGHUP, SIGUSR1, SIGUSR2),
        statsTimer_(main_) {}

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
          others_.cancel();
          probeTimer_.cancel();
          statsTimer_.cancel();
        }
      });
    });
    asio::co_spawn(main_, acceptLoop(), asio::detached);
    asio::co_spawn(main_, signalLoop(), asio::detached);
    asio::co_spawn(main_, reloadLoop(), asio::detached);
    if (g_.cfg.stats.count() > 0) asio::co_spawn(main_, statsLoop(), asio::detached);
    if (g_.cfg.probeInterval.count() > 0) asio::co_spawn(main_, probeLoop(), asio::detached);
    if (metrics_) metrics_->start();
    errorCode ec;
    const std::string listening = "listening on " + format(acceptor_.local_endpoint(ec));
    logLine(listening);
    if (metrics_) logLine("metrics on " + metrics_->where());
    notifySystemd("READY=1\nSTATUS=" + listening);
    main_.run();
    for (auto& w : workers_) w->thread.join();
    logLine("stopped");
    return 0;
  }

 private:
  std::string setUp() {
    const config& c = g_.cfg;
    // A large frame's buffer is mapped on its own, so that it goes back to the
    // system when its connection closes, rather than staying in the heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    g_.count.started.store(static_cast<std::uint64_t>(std::time(nullptr)), std::memory_order_relaxed);
    listed_ = listedSegments(g_.deid.load()->ruleTable());
    const std::uint64_t descriptors = raiseDescriptorLimit();
    cap_ = connectionCap(c, descriptors);
    if (cap_ < c.maxConnections)
      logLine("warning: at most " + std::to_string(cap_) + " connections, not --max-connections " +
              std::to_string(c.maxConnections) + ": the descriptor limit is " + std::to_string(descriptors) +
              " (two a connection, and some kept in reserve)");
    errorCode ec;
    if (!c.tlsCert.empty()) {
      std::shared_ptr<asio::ssl::context> tls;
      if (std::string why = loadListenTls(c, tls); !why.empty()) return why;
      checkExpiry(c.tlsCert, *tls, g_.count);
      g_.listenTls.store(std::move(tls));
    }
    if (c.toTls) {
      g_.toTls = tlsContext(asio::ssl::context::tls_client);
      if (c.toCa.empty()) {
        g_.toTls->set_default_verify_paths(ec);
      } else if (std::string why = refuseLargeTlsFile(c.toCa, "CAs"); !why.empty()) {
        return why;
      } else {
        g_.toTls->load_verify_file(c.toCa, ec);
      }
      if (ec) return "cannot load the CAs " + (c.toCa.empty() ? std::string("of the system") : c.toCa) + ": " + reason(ec);
      g_.toTls->set_verify_mode(asio::ssl::verify_peer);
    }
    if (!c.toDir.empty()) {
      g_.dir = std::make_unique<spool>(c.toDir);
      if (!g_.dir->error().empty()) return g_.dir->error();
      g_.count.staleRemoved.store(g_.dir->staleRemoved(), std::memory_order_relaxed);
      if (g_.dir->staleRemoved() > 0)
        logLine("removed " + std::to_string(g_.dir->staleRemoved()) + " temporary files that an earlier run left in " +
                c.toDir);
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
        return exposition(g_.count, !g_.dir, *g_.fields, listed_);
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
        g_.count.acceptFailures.fetch_add(1, std::memory_order_relaxed);
        acceptLog_.line("cannot accept a connection: " + reason(ec));
        asio::steady_timer pause(main_, std::chrono::milliseconds(100));
        co_await pause.async_wait(onError(ec));
        continue;
      }
      if (g_.count.open.load(std::memory_order_relaxed) >= cap_) {
        g_.count.refused.fetch_add(1, std::memory_order_relaxed);
        refusedLog_.line("connection from " + peerName(s) + " refused: " +
                         std::to_string(cap_) + " connections are open, the most allowed (--max-connections)");
        s.close(ec);
        continue;
      }
      g_.count.accepted.fetch_add(1, std::memory_order_relaxed);
      g_.count.open.fetch_add(1, std::memory_order_relaxed);  // counted down when the session ends
      std::string peer = peerName(s);
      asio::co_spawn(w.ctx, startSession(w, g_, std::move(s)), logFailure(std::move(peer)));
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
    // Skips destructors and exit handlers, so it cannot hang on a worker that is still busy.
    std::_Exit(1);
  }

  // SIGHUP loads the files again; SIGUSR1 and SIGUSR2, which would end the
  // process by default, are taken and ignored.
  awaitable<void> reloadLoop() {
    for (;;) {
      errorCode ec;
      const int sig = co_await others_.async_wait(onError(ec));
      if (ec || stopping_) co_return;
      if (sig == SIGHUP) {
        reload();
      } else {
        logLine(std::string(sig == SIGUSR1 ? "SIGUSR1" : "SIGUSR2") + " ignored");
      }
    }
  }

  // Connections and messages from now on get the new settings; those in
  // flight keep theirs. A file that fails leaves its old setting in place.
  void reload() {
    notifySystemd("RELOADING=1");
    const config& c = g_.cfg;
    if (!c.tlsCert.empty()) {
      std::shared_ptr<asio::ssl::context> tls;
      if (std::string why = loadListenTls(c, tls); !why.empty()) {
        logLine("reload: " + why + "; keeping the TLS setting loaded before");
      } else {
        checkExpiry(c.tlsCert, *tls, g_.count);
        g_.listenTls.store(std::move(tls));
        logLine("reload: TLS certificate " + c.tlsCert + " loaded");
      }
    }
    if (!c.rulesFile.empty()) {
      std::string why;
      if (std::shared_ptr<const nimbrel::deidentifier> deid = reload_(why)) {
        listed_ = listedSegments(deid->ruleTable());
        g_.deid.store(std::move(deid));
        logLine("reload: rules " + c.rulesFile + " loaded");
      } else {
        logLine("reload: " + why + "; keeping the rules loaded before");
      }
    }
    logLine("reload: done (the salt is never read again)");
    notifySystemd("READY=1");
  }

  // Keeps nimbrel_mllp_downstream_up current while no message goes through:
  // once at start, then every --probe-interval without an exchange, a
  // connection to the downstream (closed at once, bounded by the ACK timeout),
  // or with --to-dir a look at whether the directory is writable.
  awaitable<void> probeLoop() {
    const auto every = toDuration(g_.cfg.probeInterval);
    for (bool first = true; !stopping_; first = false) {
      const auto since = steadyClock::now() - steadyClock::time_point(steadyClock::duration(g_.lastExchange.load()));
      if (first || since >= every) g_.exchanged(g_.dir ? g_.dir->writable() : co_await probeDownstream());
      probeTimer_.expires_after(every);
      errorCode ec;
      co_await probeTimer_.async_wait(onError(ec));
      if (ec) co_return;
    }
  }

  awaitable<bool> probeDownstream() {
    tcp::socket s(main_);
    asio::steady_timer limit(main_, toDuration(g_.cfg.ackTimeout));
    limit.async_wait([&s](const errorCode& e) {
      errorCode ignored;
      if (!e) s.close(ignored);
    });
    errorCode ec;
    if (g_.toAddress) {
      co_await s.async_connect(tcp::endpoint(*g_.toAddress, g_.cfg.to.port), onError(ec));
    } else {
      tcp::resolver resolver(main_);
      const auto found =
          co_await resolver.async_resolve(g_.cfg.to.host, std::to_string(g_.cfg.to.port), onError(ec));
      if (!ec) co_await asio::async_connect(s, found, onError(ec));
    }
    limit.cancel();
    errorCode ignored;
    s.close(ignored);
    co_return !ec;
  }

  awaitable<void> statsLoop() {
    const auto every = toDuration(g_.cfg.stats);
    for (auto at = steadyClock::now() + every; !stopping_; at += every) {
      statsTimer_.expires_at(at);
      errorCode ec;
      co_await statsTimer_.async_wait(onError(ec));
      if (ec || stopping_) co_return;
      logLine("stats: " + statsLine(g_.count, !g_.dir));
    }
  }

  void beginStop() {
    stopping_ = true;
    notifySystemd("STOPPING=1");
    errorCode ec;
    acceptor_.close(ec);
    statsTimer_.cancel();
    probeTimer_.cancel();
    if (metrics_) metrics_->stop();
    others_.cancel();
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
  deidLoader reload_;
  asio::io_context main_{1};
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::signal_set others_;  // SIGHUP, SIGUSR1, SIGUSR2
  asio::steady_timer statsTimer_;
  asio::steady_timer probeTimer_{main_};
  std::vector<std::string> listed_;  // the segments with labels of their own in --metrics
  std::optional<metricsEndpoint> metrics_;
  std::vector<std::unique_ptr<worker>> workers_;
  std::size_t finished_ = 0;
  bool stopping_ = false;
  std::uint64_t cap_ = 0;  // connections open at once (connectionCap)
  throttledLog refusedLog_{std::chrono::minutes(1)};
  throttledLog acceptLog_{std::chrono::minutes(1)};
};

}  // namespace

int serve(const config& cfg, std::shared_ptr<const nimbrel::deidentifier> deid, deidLoader reload) {
  std::signal(SIGPIPE, SIG_IGN);
  server s(cfg, std::move(deid), std::move(reload));
  return s.run();
}

}  // namespace nimbrel::relay
