#include "relay/downstream.h"

#include <openssl/ssl.h>

#include "relay/ack.h"
#include "relay/log.h"

namespace nimbrel::relay {

downstream::downstream(asio::io_context& ctx, shared& g, const std::string& peer)
    : ctx_(ctx), g_(g), peer_(peer), frames_(g.cfg.maxMessage) {}

// The link is closed but not reset, because a suspended `forward` or `connect` may still be using
// it.
void downstream::cancel() {
  timedOut_ = true;
  if (resolver_) resolver_->cancel();
  if (link_) link_->close();
}

void downstream::close() {
  if (link_) link_->close();
}

void downstream::drop() {
  if (link_) link_->close();
  link_.reset();
  // A half-read reply must not run into the first bytes of the next connection.
  frames_ = frameReader(g_.cfg.maxMessage);
}

// Frames read or waiting while no message was outstanding answer none, and
// taken as the next message's ACK they would shift every later answer by one.
// False when the stream can no longer be trusted (an oversize frame).
bool downstream::discardUnsolicited() {
  for (;;) {
    frameReader::event e;
    while ((e = frames_.next()) == frameReader::event::frame) {
      g_.count.strayFrames.fetch_add(1, std::memory_order_relaxed);
      g_.strayLog.line(peer_ + ": downstream " + g_.toName + " sent a frame while no message was outstanding: discarded");
    }
    if (e == frameReader::event::oversize) return false;
    const std::size_t n = link_->readWaiting(frames_.space());
    if (n == 0) return true;
    frames_.commit(n);
  }
}

awaitable<std::string_view> downstream::forward(std::string_view bytes, std::string_view controlId, failure& f) {
  timedOut_ = false;
  if (link_ && (link_->peerGone() || !discardUnsolicited())) drop();
  if (!link_ && !co_await connect(f)) {
    lost(controlId, f);
    co_return std::string_view();
  }
  errorCode ec;
  co_await link_->writeFramed(bytes, ec);
  while (!ec) {
    const frameReader::event e = frames_.next();
    if (e == frameReader::event::frame) {
      if (answers(frames_.message(), controlId)) co_return frames_.message();
      g_.count.wrongAckIds.fetch_add(1, std::memory_order_relaxed);
      g_.wrongIdLog.line(aboutMessage(peer_, controlId) + "downstream " + g_.toName + " answered control ID " +
                         std::string(msaField(frames_.message(), 2)) + " instead: discarded");
      continue;
    }
    if (e == frameReader::event::oversize) {
      f = {"the downstream's reply was too large", "its reply is larger than --max-message", outcome::replyTooLarge};
      break;
    }
    const std::size_t n = co_await link_->readSome(frames_.space(), ec);
    frames_.commit(n);
  }
  if (ec) {
    if (timedOut_) {
      f = {"no ACK from the downstream within the ACK timeout", "no ACK within the ACK timeout", outcome::ackTimeout};
    } else if (closedByPeer(ec)) {
      f = {"the downstream closed the connection before its ACK", "closed the connection before its ACK",
           outcome::closedBeforeAck};
    } else {
      f = {"the downstream connection broke", reason(ec), outcome::connectionBroke};
    }
  }
  drop();
  lost(controlId, f);
  co_return std::string_view();
}

void downstream::lost(std::string_view controlId, const failure& f) {
  g_.downstreamLost.store(true, std::memory_order_relaxed);
  g_.lostLog.line(aboutMessage(peer_, controlId) + "downstream " + g_.toName + " lost: " + f.detail);
}

awaitable<bool> downstream::connect(failure& f) {
  const asio::any_io_executor ex = ctx_.get_executor();
  link_.emplace(tcp::socket(ex));
  errorCode ec;
  const std::uint16_t port = g_.cfg.to.port;
  if (g_.toAddress) {
    co_await link_->socket().async_connect(tcp::endpoint(*g_.toAddress, port), onError(ec));
  } else {
    resolver_.emplace(ex);
    const auto found = co_await resolver_->async_resolve(g_.cfg.to.host, std::to_string(port), onError(ec));
    resolver_.reset();
    if (!ec) co_await asio::async_connect(link_->socket(), found, onError(ec));
  }
  if (!ec) link_->socket().set_option(tcp::no_delay(true), ec);
  if (!ec && g_.toTls) {
    link_->useTls(*g_.toTls);
    auto* tls = link_->tls();
    if (!g_.toAddress) SSL_set_tlsext_host_name(tls->native_handle(), g_.cfg.to.host.c_str());
    tls->set_verify_callback(asio::ssl::host_name_verification(g_.cfg.to.host));
    co_await tls->async_handshake(asio::ssl::stream_base::client, onError(ec));
    if (ec && !timedOut_) {
      f = {"the downstream's TLS handshake failed", "TLS handshake failed: " + reason(ec), outcome::tlsFailed};
      drop();
      co_return false;
    }
  }
  if (ec) {
    f = timedOut_ ? failure{"the downstream did not answer within the ACK timeout", "no connection within the ACK timeout",
                            outcome::ackTimeout}
                  : failure{"the downstream cannot be reached", "cannot connect: " + reason(ec), outcome::unreachable};
    drop();
    co_return false;
  }
  if (g_.downstreamLost.exchange(false, std::memory_order_relaxed)) {
    g_.lostLog.reset();
    logLine(peer_ + ": downstream " + g_.toName + " regained");
  }
  g_.count.connects.fetch_add(1, std::memory_order_relaxed);
  if (connectedBefore_) g_.count.reconnects.fetch_add(1, std::memory_order_relaxed);
  connectedBefore_ = true;
  co_return true;
}

}  // namespace nimbrel::relay
