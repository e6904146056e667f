/*
 * Serves the metrics page over a minimal HTTP/1.1: one request per connection, judged by its first
 * line, answered and closed. `open` binds, `start` launches the accept loop, and each accepted
 * socket gets its own `serve` coroutine. These share `state`, which they keep alive through a
 * shared pointer even after the endpoint is destroyed. Its members have no lock, so `stop` and the
 * coroutines must not run at the same time.
 */
#include "relay/metrics.h"

#include <array>
#include <chrono>
#include <unordered_set>

#include "relay/transport.h"

namespace nimbrel::relay {
namespace {

constexpr std::size_t kMaxLine = 4096;
// Covers the wait for the request line and the writing of the answer together.
constexpr auto kLineTimeout = std::chrono::seconds(5);
constexpr auto kDrainTimeout = std::chrono::seconds(1);

}  // namespace

// Takes the line without its line feed. "GET /metrics?x=1 HTTP/1.1" is cut at the space and then
// at the question mark, leaving "/metrics". Other methods get 404 as well.
httpAnswer answerFor(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.substr(0, sp) != "GET") return {"404 Not Found"};
  std::string_view target = line.substr(sp + 1);
  target = target.substr(0, target.find(' '));
  target = target.substr(0, target.find('?'));
  if (target != "/metrics") return {"404 Not Found"};
  return {"200 OK", true};
}

struct metricsEndpoint::state : std::enable_shared_from_this<state> {
  state(asio::io_context& c, renderer r) : ctx(c), render(std::move(r)), acceptor(c) {}

  awaitable<void> acceptLoop(std::shared_ptr<state> self) {
    for (;;) {
      errorCode ec;
      tcp::socket s = co_await acceptor.async_accept(onError(ec));
      // Tested before `ec`: closing the acceptor in `stop` also completes the accept with an
      // error, which would otherwise lead to a pause and a retry.
      if (stopped) co_return;
      if (ec) {
        // Out of descriptors: the relay's own connections come first.
        asio::steady_timer pause(ctx, std::chrono::milliseconds(100));
        co_await pause.async_wait(onError(ec));
        continue;
      }
      if (active >= kMaxConnections) {
        s.close(ec);  // refused rather than queued
        continue;
      }
      // Counted before the coroutine first runs, so the limit holds at once; `serve` takes it off
      // at its end.
      ++active;
      asio::co_spawn(ctx, serve(self, std::move(s)), asio::detached);
    }
  }

  awaitable<void> serve(std::shared_ptr<state>, tcp::socket s) {
    // The set holds the address of this coroutine's own socket, so it must be erased before the
    // coroutine ends.
    open.insert(&s);
    asio::steady_timer deadline(ctx, kLineTimeout);
    deadline.async_wait([&s](const errorCode& e) {
      if (!e) {
        errorCode ignored;
        s.close(ignored);
      }
    });
    std::array<char, kMaxLine> buf;
    std::size_t have = 0, eol = std::string_view::npos;
    errorCode ec;
    // A line that fills the buffer without a line feed ends the loop too, and the connection is
    // closed without an answer.
    while (eol == std::string_view::npos && have < buf.size()) {
      const std::size_t n = co_await s.async_read_some(asio::buffer(buf.data() + have, buf.size() - have), onError(ec));
      if (ec) break;
      eol = std::string_view(buf.data() + have, n).find('\n');
      // From an offset in this read to one in the whole buffer: with 10 bytes held and the line
      // feed at 5, it is 15.
      if (eol != std::string_view::npos) eol += have;
      have += n;
    }
    if (eol != std::string_view::npos && !stopped) {
      const httpAnswer a = answerFor(std::string_view(buf.data(), eol));
      const std::string body = a.metrics ? render() : std::string("not found\n");
      std::string head = "HTTP/1.1 ";
      head.append(a.status).append("\r\nContent-Type: ");
      head.append(a.metrics ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain; charset=utf-8");
      head.append("\r\nContent-Length: ").append(std::to_string(body.size()));
      head.append("\r\nConnection: close\r\n\r\n");
      const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
      co_await asio::async_write(s, parts, onError(ec));
      if (!ec) {
        // Closing with the rest of the request unread would reset the
        // connection under the answer: let the client close first, briefly.
        s.shutdown(tcp::socket::shutdown_send, ec);
        // Moving the expiry cancels the first wait, whose handler then sees an error and leaves
        // the socket alone, so a new wait is needed.
        deadline.expires_after(kDrainTimeout);
        deadline.async_wait([&s](const errorCode& e) {
          if (!e) {
            errorCode ignored;
            s.close(ignored);
          }
        });
        while (!ec) co_await s.async_read_some(asio::buffer(buf), onError(ec));
      }
    }
    deadline.cancel();
    s.close(ec);
    open.erase(&s);
    --active;
  }

  asio::io_context& ctx;
  renderer render;
  tcp::acceptor acceptor;
  std::size_t active = 0;
  std::unordered_set<tcp::socket*> open;  // closed by stop, so that none holds the relay's exit
  bool stopped = false;
};

metricsEndpoint::metricsEndpoint(asio::io_context& ctx, renderer render)
    : s_(std::make_shared<state>(ctx, std::move(render))) {}

metricsEndpoint::~metricsEndpoint() { stop(); }

// Returns an empty string on success, else the message to show. Resolving blocks, and the first
// address found is the one used.
std::string metricsEndpoint::open(const endpoint& at) {
  const std::string name = format(at);
  errorCode ec;
  tcp::resolver resolver(s_->ctx);
  const auto found = resolver.resolve(at.host, std::to_string(at.port), ec);
  if (ec || found.empty()) return "cannot serve metrics on " + name + ": " + (ec ? ec.message() : "no address");
  const tcp::endpoint e = *found.begin();
  s_->acceptor.open(e.protocol(), ec);
  // Has to precede the bind; it lets a restarted relay take the port while old connections linger
  // in TIME_WAIT.
  if (!ec) s_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s_->acceptor.bind(e, ec);
  if (!ec) s_->acceptor.listen(16, ec);
  if (ec) return "cannot serve metrics on " + name + ": " + ec.message();
  return {};
}

// Asks the socket, so a configured port of 0 shows as the port the system chose.
std::string metricsEndpoint::where() const {
  errorCode ec;
  const tcp::endpoint e = s_->acceptor.local_endpoint(ec);
  return format(endpoint{e.address().to_string(), e.port()});
}

// Call after `open` has succeeded; on an unopened acceptor the loop would fail and retry every 100
// ms.
void metricsEndpoint::start() { asio::co_spawn(s_->ctx, s_->acceptLoop(s_), asio::detached); }

void metricsEndpoint::stop() {
  s_->stopped = true;
  errorCode ec;
  s_->acceptor.close(ec);
  // Closing completes pending reads and writes later, through the event loop, so no `serve` erases
  // from the set during this walk.
  for (tcp::socket* s : s_->open) s->close(ec);
}

}  // namespace nimbrel::relay
