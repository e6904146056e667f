// Telling systemd what the relay is doing (Type=notify), by the datagram
// protocol of sd_notify(3), without linking libsystemd.
#pragma once

#include <string_view>

namespace nimbrel::relay {

// Sends `state` ("READY=1", "STOPPING=1", ...: lines of VARIABLE=value) to the
// socket that $NOTIFY_SOCKET names, a path or, after '@', an abstract name.
// Does nothing without $NOTIFY_SOCKET; a failure is no reason to stop relaying,
// so it is ignored.
void notifySystemd(std::string_view state);

}  // namespace nimbrel::relay
