// The relay's counters in the Prometheus text exposition format (version 0.0.4).
#pragma once

#include <nimbrel/nimbrel.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "relay/counters.h"

namespace nimbrel::relay {

// The segments whose fields a rule table (deidentifier::ruleTable) lists, and
// MSH; sorted. Only these get a label of their own in --metrics.
std::vector<std::string> listedSegments(std::string_view ruleTable);

// Every family of `c` that a relay with a downstream (`downstream`, not
// --to-dir) has, in the order of its lists, and the library's per-segment and
// per-field counts of `r`. So that a scrape stays small whatever the messages
// hold, a segment not in `listed` and a field that no rule lists are counted
// under the one label "other".
std::string exposition(const counters& c, bool downstream, const nimbrel::report& r,
                       const std::vector<std::string>& listed);

}  // namespace nimbrel::relay
