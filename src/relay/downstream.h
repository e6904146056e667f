// The downstream client of one session: its own connection to --to, opened when
// a message needs it and kept for the next, and the reply read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "relay/context.h"
#include "relay/counters.h"
#include "relay/frames.h"
#include "relay/transport.h"

namespace nimbrel::relay {

// Why the downstream did not take a message: the text for the negative ACK and
// the detail for the log.
struct failure {
  std::string_view ackText;
  std::string detail;
  outcome why = outcome::connectionBroke;  // for --metrics
};

class downstream {
 public:
  // `peer` names the sender of the session, for the log.
  downstream(asio::io_context& ctx, shared& g, const std::string& peer);

  // Sends `bytes`, whose MSH-10 is `controlId`, connecting first when there is
  // no live connection, and returns the downstream's ACK to it (a view valid
  // until the next call), or sets `f` and returns a null view, dropping the
  // connection. Frames that arrived since the last answer are discarded before
  // `bytes` goes out, and answers whose MSA-2 names another control ID while it
  // waits (see `answers`); both are counted. Logs the downstream lost (for all
  // sessions together at most once a minute, with the count of the others) and
  // regained. The caller bounds the whole call with its deadline and calls
  // `cancel` when it passes.
  awaitable<std::string_view> forward(std::string_view bytes, std::string_view controlId, failure& f);

  // The deadline of the call in progress passed: stop it where it waits.
  void cancel();

  void close();

 private:
  awaitable<bool> connect(failure& f);
  bool discardUnsolicited();
  void drop();
  void lost(std::string_view controlId, const failure& f);

  asio::io_context& ctx_;
  shared& g_;
  const std::string& peer_;
  std::optional<link> link_;
  std::optional<tcp::resolver> resolver_;
  frameReader frames_;
  bool timedOut_ = false;  // cancel() was called during this call
  bool connectedBefore_ = false;  // a connection was made before: the next is a reconnection
};

}  // namespace nimbrel::relay
