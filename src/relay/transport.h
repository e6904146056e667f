// The relay's transport: one TCP connection with TLS on top or not, and the
// wording of its errors.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "relay/counters.h"
#include "relay/options.h"

namespace nimbrel::relay {

using asio::awaitable;
using errorCode = asio::error_code;
using tcp = asio::ip::tcp;
using steadyClock = std::chrono::steady_clock;

// An awaitable completion that puts the error in `ec` instead of throwing.
inline auto onError(errorCode& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

inline steadyClock::duration toDuration(seconds s) { return std::chrono::duration_cast<steadyClock::duration>(s); }

std::string format(const tcp::endpoint& e);

// The remote address of `s` as the log names it ("an unknown peer" when the
// connection is already gone).
std::string peerName(const tcp::socket& s);

// The text for a failed network or TLS operation: OpenSSL's reason where there
// is one, else the platform's.
std::string reason(const errorCode& ec);

// Why a TLS handshake failed with `ec`, as --metrics counts it.
tlsFailure tlsFailureOf(const errorCode& ec);

// Whether `ec` says that the peer closed the connection (cleanly or not).
bool closedByPeer(const errorCode& ec);

// A context for TLS 1.3, and TLS 1.2 with forward-secret AEAD suites only
// (ECDHE with AES-GCM or ChaCha20-Poly1305).
std::shared_ptr<asio::ssl::context> tlsContext(asio::ssl::context::method m);

// When the certificate of `ctx` expires, in seconds since the Unix epoch; 0
// when it has none.
std::int64_t certificateExpiry(asio::ssl::context& ctx);

// The subject of the certificate that the peer of `tls` presented, as
// "CN=sender,O=..." (RFC 2253); "" when it presented none.
std::string peerSubject(asio::ssl::stream<tcp::socket&>& tls);

// One TCP connection, with TLS on top or not.
class link {
 public:
  explicit link(tcp::socket s) : sock_(std::move(s)) {}

  void useTls(asio::ssl::context& ctx) { tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(sock_, ctx); }
  asio::ssl::stream<tcp::socket&>* tls() { return tls_.get(); }
  tcp::socket& socket() { return sock_; }

  awaitable<std::size_t> readSome(std::span<char> into, errorCode& ec);

  // Bytes that have arrived already, read without waiting; 0 when none (or
  // over TLS, where a record may be incomplete: frames there are judged only by
  // what `answers` says of them).
  std::size_t readWaiting(std::span<char> into);

  // Sends `body` framed: start byte, body, end bytes.
  awaitable<void> writeFramed(std::string_view body, errorCode& ec);

  // Whether the peer has closed its side or the connection broke, without
  // reading: a downstream that closed an idle connection is reconnected before
  // a message is sent into the void.
  bool peerGone();

  void close();

 private:
  tcp::socket sock_;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
  std::string scratch_;
};

}  // namespace nimbrel::relay
