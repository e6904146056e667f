// The relay's counters in the Prometheus text exposition format (version 0.0.4).
#pragma once

#include <nimbrel/nimbrel.hpp>
#include <string>

#include "relay/counters.h"

namespace nimbrel::relay {

// Every counter of `c`, the downstream's only when `downstream` (not --to-dir),
// and the library's per-segment and per-field counts of `r`.
std::string exposition(const counters& c, bool downstream, const nimbrel::report& r);

}  // namespace nimbrel::relay
