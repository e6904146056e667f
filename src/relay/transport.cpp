#include "relay/transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "relay/frames.h"

namespace nimbrel::relay {

std::string format(const tcp::endpoint& e) { return format(endpoint{e.address().to_string(), e.port()}); }

std::string peerName(const tcp::socket& s) {
  errorCode ec;
  const tcp::endpoint remote = s.remote_endpoint(ec);
  return ec ? "an unknown peer" : format(remote);
}

std::string reason(const errorCode& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    const char* r = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    if (r != nullptr) return r;
  }
  return ec.message();
}

tlsFailure tlsFailureOf(const errorCode& ec) {
  // OpenSSL's reasons, a row each; any other is "other".
  static constexpr struct {
    int reason;
    tlsFailure f;
  } kReasons[] = {
      {SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE, tlsFailure::noCertificate},
      {SSL_R_CERTIFICATE_VERIFY_FAILED, tlsFailure::badCertificate},
      {SSL_R_UNSUPPORTED_PROTOCOL, tlsFailure::protocolVersion},
      {SSL_R_VERSION_TOO_LOW, tlsFailure::protocolVersion},
      {SSL_R_WRONG_VERSION_NUMBER, tlsFailure::protocolVersion},
      {SSL_R_HTTP_REQUEST, tlsFailure::protocolVersion},
      {SSL_R_NO_SHARED_CIPHER, tlsFailure::noSharedCipher},
  };
  if (ec.category() != asio::error::get_ssl_category()) return tlsFailure::other;
  const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
  for (const auto& r : kReasons)
    if (r.reason == reason) return r.f;
  return tlsFailure::other;
}

bool closedByPeer(const errorCode& ec) {
  // stream_truncated means the TCP connection ended without TLS's closing alert.
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset;
}

std::shared_ptr<asio::ssl::context> tlsContext(asio::ssl::context::method m) {
  auto c = std::make_shared<asio::ssl::context>(m);
  c->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
  SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
  // TLS 1.2's list; TLS 1.3 has only AEAD suites, all of them forward secret.
  SSL_CTX_set_cipher_list(c->native_handle(),
                          "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                          "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
  return c;
}

std::int64_t certificateExpiry(asio::ssl::context& ctx) {
  X509* cert = SSL_CTX_get0_certificate(ctx.native_handle());
  std::tm tm{};
  if (cert == nullptr || ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string peerSubject(asio::ssl::stream<tcp::socket&>& tls) {
  X509* cert = SSL_get0_peer_certificate(tls.native_handle());
  if (cert == nullptr) return {};
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return {};
  X509_NAME_print_ex(out, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  char* text = nullptr;
  const long n = BIO_get_mem_data(out, &text);
  std::string subject(text, static_cast<std::size_t>(std::max(n, 0L)));
  BIO_free(out);
  return subject;
}

awaitable<std::size_t> link::readSome(std::span<char> into, errorCode& ec) {
  if (tls_) co_return co_await tls_->async_read_some(asio::buffer(into.data(), into.size()), onError(ec));
  co_return co_await sock_.async_read_some(asio::buffer(into.data(), into.size()), onError(ec));
}

std::size_t link::readWaiting(std::span<char> into) {
  if (tls_) return 0;
  const ssize_t n = ::recv(sock_.native_handle(), into.data(), into.size(), MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

awaitable<void> link::writeFramed(std::string_view body, errorCode& ec) {
  if (!tls_) {
    // Gathers the three parts in one write without copying the body, whose bytes must stay valid
    // until the write completes.
    const std::array<asio::const_buffer, 3> parts{asio::buffer(&kStartBlock, 1), asio::buffer(body),
                                                  asio::buffer(kEndBlock)};
    co_await asio::async_write(sock_, parts, onError(ec));
    co_return;
  }
  // One TLS record rather than three.
  scratch_.assign(1, kStartBlock).append(body).append(kEndBlock);
  // scratch_ must stay unchanged until this write completes, so a link can have only one framed
  // write under way.
  co_await asio::async_write(*tls_, asio::buffer(scratch_), onError(ec));
}

bool link::peerGone() {
  // POLLRDHUP has to be asked for, while POLLHUP and POLLERR are reported regardless; the zero
  // timeout makes the check return at once.
  pollfd p{sock_.native_handle(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void link::close() {
  errorCode ignored;
  sock_.close(ignored);
}

}  // namespace nimbrel::relay
