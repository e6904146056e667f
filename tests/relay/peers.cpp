#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace nimbrel::relay::peers {
namespace {

// A frame is 0x0B, the message, then 0x1C and 0x0D.
constexpr char kStart = 0x0B;
constexpr std::string_view kEnd = "\x1C\r";

// Turns off Nagle's algorithm, which could hold back a small frame until earlier data is
// acknowledged and so distort measured latencies.
void noDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// Takes numeric IPv4 or IPv6 addresses only: inet_pton resolves no names, so "localhost" throws.
connection connection::dial(const std::string& host, std::uint16_t port) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    throw std::runtime_error("not an address: " + host);
  }
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // Read before close(), which may overwrite errno.
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port) + ": " + why);
  }
  noDelay(fd);
  return connection(fd);
}

connection::~connection() { close(); }

// The source is left with -1, so its destructor does not close the descriptor that has moved here.
connection::connection(connection&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }

void connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool connection::sendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into a false result instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool connection::send(std::string_view message) {
  std::string framed(1, kStart);
  framed.append(message).append(kEnd);
  return sendRaw(framed);
}

// Looks in the buffer before it checks the clock or the socket, so a frame that arrived together
// with an earlier one is returned at once, even with a timeout of 0.
std::optional<std::string> connection::receive(milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t start = buf_.find(kStart);
    if (start != std::string::npos) {
      const std::size_t end = buf_.find(kEnd, start);
      if (end != std::string::npos) {
        std::string message = buf_.substr(start + 1, end - start - 1);
        // Also drops any bytes before the start byte. What follows the frame stays for the next
        // call.
        buf_.erase(0, end + kEnd.size());
        return message;
      }
    }
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the top, where the remaining time decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> connection::exchange(std::string_view message, milliseconds timeout) {
  if (!send(message)) return std::nullopt;
  return receive(timeout);
}

// Data that arrives meanwhile is thrown away, since only the end of the connection matters. A
// reset counts as closed too.
bool connection::closedWithin(milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return true;
  }
}

// Works for n from 2 on. For MSH-10 it drops nine pieces, "MSH" being the first, and returns what
// stands before the next bar. A missing field gives an empty string.
std::string mshField(std::string_view message, std::size_t n) {
  const std::size_t msh = message.find("MSH|");
  if (msh == std::string_view::npos) return {};
  std::string_view line = message.substr(msh, message.find_first_of("\r\n", msh) - msh);
  // MSH-1 is the separator itself, so MSH-n is the n-th piece after "MSH".
  for (std::size_t i = 0; i < n - 1; ++i) {
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) return {};
    line.remove_prefix(bar + 1);
  }
  return std::string(line.substr(0, line.find('|')));
}

std::string sinkAck(std::string_view message) { return ackNaming(mshField(message, 10)); }

std::string ackNaming(std::string_view controlId, std::string_view code) {
  const std::string id(controlId);
  return "MSH|^~\\&|SINK|TEST|||20240101000000||ACK|SINK" + id + "|P|2.5.1\rMSA|" + std::string(code) + "|" + id +
         "|delivered to the sink\r";
}

sink::sink(std::uint16_t port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4096) != 0)
    throw std::runtime_error(std::string("sink cannot listen: ") + std::strerror(errno));
  // Asks for the port actually bound, which the system chose if `port` was 0.
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, as the thread uses listenFd_ at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

sink::~sink() {
  {
    // With the lock held, a thread in the slow case cannot miss the notification between testing
    // stopping_ and going to sleep.
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // The shutdown makes the blocked accept4 return. After this join neither fds_ nor threads_
  // grows, so both can be walked without the lock below.
  acceptor_.join();
  ::close(listenFd_);
  {
    const std::lock_guard lock(mu_);
    // Acts on the socket itself, so it also ends a receive() on the duplicate that serve() holds.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Must run without mu_, because serve() may need it before it can return.
  for (std::thread& t : threads_) t.join();
  for (int fd : fds_) ::close(fd);
}

void sink::set(behaviour b, milliseconds delay) {
  // Stored before the behaviour, so a thread that sees `slow` also sees its delay.
  delayMs_ = static_cast<long>(delay.count());
  behaviour_ = b;
}

std::vector<std::string> sink::received() const {
  const std::lock_guard lock(mu_);
  return received_;
}

// Counts from the start of the sink, not from this call.
bool sink::waitFor(std::size_t n, milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

void sink::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    noDelay(fd);
    ++accepted_;
    const std::lock_guard lock(mu_);
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void sink::serve(int fd) {
  connection c(::dup(fd));  // the original stays in fds_ so the destructor can shut it down
  for (;;) {
    std::optional<std::string> m = c.receive(milliseconds(3600 * 1000));
    if (!m) return;
    {
      const std::lock_guard lock(mu_);
      received_.push_back(*m);
    }
    arrived_.notify_all();
    switch (behaviour_.load()) {
      case behaviour::ack:
        break;
      case behaviour::doubleAck:
        if (!c.send(sinkAck(*m))) return;
        break;
      case behaviour::staleFirst:
        if (!c.send(ackNaming("STALE"))) return;
        break;
      case behaviour::staleOnly:
        if (!c.send(ackNaming("STALE"))) return;
        continue;
      case behaviour::negative:
        if (!c.send(ackNaming(mshField(*m, 10), "AE"))) return;
        continue;
      case behaviour::unsolicited:
        if (!c.send(sinkAck(*m)) || !c.send(ackNaming(""))) return;
        continue;
      case behaviour::slow: {
        std::unique_lock lock(mu_);
        if (stopped_.wait_for(lock, milliseconds(delayMs_.load()), [&] { return stopping_.load(); })) return;
        break;
      }
      case behaviour::closeBeforeAck:
        ::shutdown(fd, SHUT_RDWR);
        return;
      case behaviour::silent:
        continue;
      case behaviour::closeAfterAck:
        c.send(sinkAck(*m));
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    if (!c.send(sinkAck(*m))) return;
  }
}

}  // namespace nimbrel::relay::peers
