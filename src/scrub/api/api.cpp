// The embedding interface: a thin wrapper around one immutable scrubber and the
// calling thread's engine.
#include "nimbrel/nimbrel.hpp"

#include <exception>
#include <new>
#include <span>
#include <vector>
#include <utility>

#include "scrub/api/api_state.h"
#include "scrub/walk/process.h"
#include "scrub/rules/rulesfile.h"
#include "scrub/rules/safeharbor.h"
#include "scrub/report/tally.h"

namespace nimbrel {
namespace {

constexpr std::string_view kNoSalt = "no salt: settings.salt is empty";

// Collects the output of a call.
class outputCollector final : public sink {
 public:
  explicit outputCollector(std::string& s) : s_(s) {}
  void write(std::string_view bytes) override { s_.append(bytes); }

 private:
  std::string& s_;
};

// The status of the exception being handled.
status failure() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return {errorKind::outOfMemory, "out of memory"};  // short enough for the small-string buffer: no allocation
  } catch (const std::exception& e) {
    return {errorKind::internal, e.what()};
  }
}

// The calling thread's engine; a sink that calls back into the library on the
// same thread gets one of its own.
class engineLease {
 public:
  engineLease() {
    thread_local engine mine;
    thread_local bool busy = false;
    if (!busy) {
      e_ = &mine;
      busy_ = &busy;
      busy = true;
    } else {
      own_ = std::make_unique<engine>();
      e_ = own_.get();
    }
  }
  ~engineLease() {
    if (busy_ != nullptr) *busy_ = false;
  }
  engineLease(const engineLease&) = delete;
  engineLease& operator=(const engineLease&) = delete;
  engine& get() { return *e_; }

 private:
  engine* e_ = nullptr;
  bool* busy_ = nullptr;
  std::unique_ptr<engine> own_;
};

// Counts the bytes handed out on their way to the caller's sink.
class countingSink final : public sink {
 public:
  countingSink(sink& to, std::uint64_t& n) : to_(to), n_(n) {}
  void write(std::string_view bytes) override {
    n_ += bytes.size();
    to_.write(bytes);
  }

 private:
  sink& to_;
  std::uint64_t& n_;
};

// Points an engine at a call's counts and back at nothing when the call ends.
class countingScope {
 public:
  countingScope(engine& e, tally* t) : e_(e) { e.countInto(t); }
  ~countingScope() { e_.countInto(nullptr); }
  countingScope(const countingScope&) = delete;
  countingScope& operator=(const countingScope&) = delete;

 private:
  engine& e_;
};

// The engine's part of one call, counting into `t` when it is given.
status runOn(const scrubber& sc, std::string_view input, sink& out, tally* t) {
  engineLease lease;
  engine& e = lease.get();
  const countingScope scope(e, t);
  e.reset();
  e.run(sc, input, out);
  if (!e.finish(out)) return {errorKind::noMessage, std::string(errNoMessage)};
  return {};
}

// The one way through `process`: the status, and the bytes to `out`; with
// `r`, what the call did is added to it (under the calling thread's lock of
// it, held for the call, so that a reader sees the call whole).
status run(const scrubber& sc, std::string_view input, sink& out, report* r, const status& refused) noexcept {
  try {
    if (!refused.ok()) return refused;
    if (r == nullptr) return runOn(sc, input, out, nullptr);
    reportAccess::slot& mine = reportAccess::mine(*r);
    const std::lock_guard lock(mine.m);
    mine.t.bytesIn += input.size();
    countingSink counted(out, mine.t.bytesOut);
    return runOn(sc, input, counted, &mine.t);
  } catch (...) {
    return failure();
  }
}

// `process` into a string.
output collected(const scrubber& sc, std::string_view input, report* r, const status& refused) noexcept {
  output out;
  status& result = out;
  try {
    out.bytes.reserve(input.size() + input.size() / 16 + 64);
  } catch (...) {
    result = failure();
    return out;
  }
  outputCollector s(out.bytes);
  result = run(sc, input, s, r, refused);
  if (!out.ok()) out.bytes.clear();
  return out;
}

// The kind names a rules file may use.
std::span<const std::string_view> kindNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const kindInfo& k : kindTable) v.push_back(k.name);
    return v;
  }();
  return names;
}

// Points `sc` at a rule set made from the profile and the rules text of `s`,
// kept in `custom`, and turns on the options they name; with neither, `sc`
// keeps the built-in rules. Returns why they are refused, or "".
std::string applyRules(const settings& s, scrubber& sc, std::shared_ptr<const ruleSet>& custom) {
  if (s.profile.empty() && s.rules.empty()) return {};
  siteRules all;
  if (!s.profile.empty()) {
    const std::string_view text = builtinProfile(s.profile);
    if (text.empty()) return "unknown profile \"" + s.profile + "\" (expected " + std::string(builtinProfileNames()) + ")";
    const rulesRead p = readRules(text, s.profile, kindNames());
    if (!p.ok()) return p.error.text();
    all = p.rules;
  }
  if (!s.rules.empty()) {
    const rulesRead r = readRules(s.rules, s.rulesName, kindNames());
    if (!r.ok()) return r.error.text();
    all.apply(r.rules);
  }
  sc.providers = sc.providers || all.providers.value_or(false);
  sc.keepAcc = sc.keepAcc || all.keepAcc.value_or(false);
  sc.allFields = sc.allFields || all.allFields.value_or(false);
  auto rules = std::make_shared<ruleSet>(all);
  if (!s.profile.empty()) rules->sources.push_back("profile " + s.profile);
  if (!s.rules.empty()) rules->sources.push_back(s.rulesName);
  sc.rules = rules.get();
  custom = std::move(rules);
  return {};
}

}  // namespace

// The run's settings and their status, settled once: a fault in the rules
// first, then an empty salt.
std::shared_ptr<const deidentifier::state> deidentifier::build(settings s) {
  auto st = std::make_shared<deidentifier::state>();
  try {
    st->s = scrubber{std::move(s.salt), s.providers, s.keepAcc, s.allFields};
    st->s.smallShapes = &st->smallShapes;
    if (std::string why = applyRules(s, st->s, st->custom); !why.empty())
      st->refused = {errorKind::badRules, std::move(why)};
    else if (st->s.salt.empty())
      st->refused = {errorKind::noSalt, std::string(kNoSalt)};
  } catch (...) {
    st->refused = failure();
  }
  return st;
}

deidentifier::deidentifier(settings s) : state_(build(std::move(s))) {}

const status& deidentifier::check() const noexcept { return state_->refused; }

std::string deidentifier::ruleTable() const { return fieldTable(*state_->s.rules); }

std::uint64_t deidentifier::smallShapeIdentifiers() const noexcept {
  return state_->smallShapes.load(std::memory_order_relaxed);
}

status deidentifier::process(std::string_view input, sink& out) const noexcept {
  return run(state_->s, input, out, nullptr, state_->refused);
}

status deidentifier::process(std::string_view input, sink& out, report& r) const noexcept {
  return run(state_->s, input, out, &r, state_->refused);
}

output deidentifier::process(std::string_view input) const noexcept {
  return collected(state_->s, input, nullptr, state_->refused);
}

output deidentifier::process(std::string_view input, report& r) const noexcept {
  return collected(state_->s, input, &r, state_->refused);
}

struct stream::impl {
  std::shared_ptr<const deidentifier::state> d;
  streamCutter cut;
  status err;  // the current input's first failure, kept until `finish`
  report* r = nullptr;  // with a report: the counts of the current input until it ends
  tally t;
};

stream::stream(const deidentifier& d) : impl_(std::make_unique<impl>()) {
  impl_->d = d.state_;
}

stream::stream(const deidentifier& d, report& r) : stream(d) {
  impl_->r = &r;
  impl_->cut.countInto(&impl_->t);
}
stream::~stream() = default;
stream::stream(stream&&) noexcept = default;
stream& stream::operator=(stream&&) noexcept = default;

status stream::feed(std::string_view bytes, sink& out) noexcept {
  try {
    if (!impl_->d->refused.ok()) return impl_->d->refused;
    if (!impl_->err.ok()) return impl_->err;
    if (impl_->r == nullptr) {
      impl_->cut.feed(impl_->d->s, bytes, out);
    } else {
      impl_->t.bytesIn += bytes.size();
      countingSink counted(out, impl_->t.bytesOut);
      impl_->cut.feed(impl_->d->s, bytes, counted);
    }
  } catch (...) {
    impl_->err = failure();
  }
  return impl_->err;
}

status stream::finish(sink& out) noexcept {
  status err = std::move(impl_->err);
  impl_->err = {};
  try {
    countingSink counted(out, impl_->t.bytesOut);
    sink& to = impl_->r == nullptr ? out : counted;
    if (!impl_->d->refused.ok())
      err = impl_->d->refused;
    else if (err.ok() && !impl_->cut.finish(impl_->d->s, to))
      err = {errorKind::noMessage, std::string(errNoMessage)};
  } catch (...) {
    err = failure();
  }
  if (!err.ok()) {
    impl_->cut = streamCutter();  // drops what a failed input left
    if (impl_->r != nullptr) impl_->cut.countInto(&impl_->t);
  }
  if (impl_->r != nullptr) {
    try {
      reportAccess::add(*impl_->r, impl_->t);
    } catch (...) {
      if (err.ok()) err = failure();
    }
    impl_->t = tally();
  }
  return err;
}

}  // namespace nimbrel
