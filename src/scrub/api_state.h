// What the public objects hold, for the library's own sources.
#pragma once

#include <mutex>

#include "nimbrel/nimbrel.hpp"
#include "scrub/message.h"
#include "scrub/tally.h"

namespace nimbrel {

struct deidentifier::state {
  scrubber s;
};

struct report::impl {
  mutable std::mutex m;
  tally t;
};

struct reportAccess {
  // Adds the counts of one call, under the report's lock.
  static void add(report& r, const tally& t) {
    const std::lock_guard lock(r.impl_->m);
    r.impl_->t.add(t);
  }
  static const scrubber& settingsOf(const deidentifier& d) { return d.state_->s; }
};

}  // namespace nimbrel
