// The relay's counters in the Prometheus text exposition format (version 0.0.4).
#pragma once

#include <nimbrel/nimbrel.hpp>
#include <string>

#include "relay/counters.h"

namespace nimbrel::relay {

// Every family of `c` that a relay with a downstream (`downstream`, not
// --to-dir) has, in the order of its lists, and the library's per-segment and
// per-field counts of `r`.
std::string exposition(const counters& c, bool downstream, const nimbrel::report& r);

}  // namespace nimbrel::relay
