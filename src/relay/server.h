// The relay's listener and set-up: TLS contexts, the directory or the
// downstream's address, the workers that run the sessions (relay/session.h),
// the statistics and the graceful stop.
#pragma once

#include <nimbrel/nimbrel.hpp>

#include "relay/options.h"

namespace nimbrel::relay {

// Listens as `cfg` says, writes "nimbrel-mllp: listening on HOST:PORT" (the real
// port) to standard error once it accepts, and relays until SIGTERM or SIGINT;
// then it stops accepting, lets each connection finish the message it is
// relaying (bounded by the ACK timeout) and returns 0. When it cannot start (the
// address is taken, a certificate cannot be loaded, the directory is not
// writable) it logs one line saying why and returns 1.
int serve(const config& cfg, const nimbrel::deidentifier& deid);

}  // namespace nimbrel::relay
