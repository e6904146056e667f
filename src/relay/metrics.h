// --metrics: a very small HTTP server for one document. `GET /metrics` gets the
// text its renderer gives, as the Prometheus text exposition format; any other
// request line gets 404. Nothing of a request is read but its first line (what
// follows it is discarded unread), no more than a few connections are served at
// once (more are closed at once rather than queued), and a connection that has
// not sent its first line within a few seconds is closed.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "relay/options.h"

namespace nimbrel::relay {

// What a request line gets: the status line and the body.
struct httpAnswer {
  std::string_view status;  // "200 OK", "404 Not Found"
  bool metrics = false;     // the body is the document
};

// GET of /metrics (with or without a query) is the document; anything else is not found.
httpAnswer answerFor(std::string_view requestLine);

class metricsEndpoint {
 public:
  using renderer = std::function<std::string()>;
  static constexpr std::size_t kMaxConnections = 4;

  // Runs on `ctx`, one thread: the renderer is called there.
  metricsEndpoint(asio::io_context& ctx, renderer render);
  ~metricsEndpoint();
  metricsEndpoint(const metricsEndpoint&) = delete;
  metricsEndpoint& operator=(const metricsEndpoint&) = delete;

  // Binds and listens at `at`; "" or why it cannot.
  std::string open(const endpoint& at);
  // "HOST:PORT" as bound (the real port when 0 was asked for).
  std::string where() const;
  // Accepts until `stop`.
  void start();
  void stop();

 private:
  struct state;
  std::shared_ptr<state> s_;
};

}  // namespace nimbrel::relay
