// What the public objects hold, for the library's own sources.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nimbrel/nimbrel.hpp"
#include "scrub/walk/message.h"
#include "scrub/report/tally.h"

namespace nimbrel {

struct deidentifier::state {
  scrubber s;
  std::shared_ptr<const ruleSet> custom;  // the rules `s` names, when not the built-in ones
  status refused;                         // what `check` returns: ok, or why the settings are refused
  std::atomic<std::uint64_t> smallShapes{0};  // s.smallShapes points here
};

// A report's counts: those merged into it, and one tally for each thread that
// has filled it. A thread counts into its own under that tally's lock, taken
// for a whole call (so a reader sees a call's counts whole) and never wanted by
// another filling thread, so that threads filling one report do not wait for
// each other; readers add them up.
struct report::impl {
  struct slot {
    std::recursive_mutex m;  // a sink may call back into the library on the same thread
    std::thread::id owner;
    tally t;
  };

  mutable std::mutex m;  // guards `t` and `slots`
  tally t;
  std::vector<std::unique_ptr<slot>> slots;
  const std::uint64_t id = next.fetch_add(1, std::memory_order_relaxed);  // never reused, unlike addresses
  static inline std::atomic<std::uint64_t> next{1};

  // The calling thread's slot, made on its first call.
  slot& mine() {
    thread_local std::uint64_t lastId = 0;
    thread_local slot* last = nullptr;
    if (lastId == id) return *last;
    const std::lock_guard lock(m);
    const std::thread::id me = std::this_thread::get_id();
    slot* found = nullptr;
    for (const auto& s : slots)
      if (s->owner == me) found = s.get();
    if (found == nullptr) {
      slots.push_back(std::make_unique<slot>());
      found = slots.back().get();
      found->owner = me;
    }
    lastId = id;
    last = found;
    return *found;
  }

  // Everything counted so far, added up.
  tally combined() const {
    const std::lock_guard lock(m);
    tally all = t;
    for (const auto& s : slots) {
      const std::lock_guard own(s->m);
      all.add(s->t);
    }
    return all;
  }
};

struct reportAccess {
  using slot = report::impl::slot;
  // The calling thread's counts in `r`.
  static slot& mine(report& r) { return r.impl_->mine(); }
  // Adds counts made elsewhere, under the report's lock.
  static void add(report& r, const tally& t) {
    const std::lock_guard lock(r.impl_->m);
    r.impl_->t.add(t);
  }
  static const scrubber& settingsOf(const deidentifier& d) { return d.state_->s; }
};

}  // namespace nimbrel
