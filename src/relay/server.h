// The relay's listener and set-up: TLS contexts, the directory or the
// downstream's address, the workers that run the sessions (relay/session.h),
// the statistics and the graceful stop.
#pragma once

#include <nimbrel/nimbrel.hpp>

#include <functional>
#include <memory>
#include <string>

#include "relay/options.h"

namespace nimbrel::relay {

// Builds the de-identifier from the settings as they are now (the rules file
// read again, the salt as read at start); null with `error` set when it cannot.
using deidLoader = std::function<std::shared_ptr<const nimbrel::deidentifier>(std::string& error)>;

// Listens as `cfg` says, writes "nimbrel-mllp: listening on HOST:PORT" (the real
// port) to standard error once it accepts, and relays with `deid` until SIGTERM
// or SIGINT; then it stops accepting, lets each connection finish the message it
// is relaying (bounded by the ACK timeout) and returns 0. SIGHUP loads the TLS
// files and, through `reload`, the rules again for the connections and messages
// that follow, keeping each old setting whose file fails; SIGUSR1 and SIGUSR2 are
// ignored. When it cannot start (the address is taken, a certificate cannot be
// loaded, the directory is not writable) it logs one line saying why and
// returns 1.
int serve(const config& cfg, std::shared_ptr<const nimbrel::deidentifier> deid, deidLoader reload);

}  // namespace nimbrel::relay
