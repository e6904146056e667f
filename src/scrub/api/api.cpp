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
class stringSink final : public sink {
 public:
  explicit stringSink(std::string& s) : s_(s) {}
  void write(std::string_view bytes) override { s_.append(bytes); }

 private:
  std::string& s_;
};

// A failure: its kind and its text.
struct fault {
  errorKind kind = errorKind::none;
  std::string text;
};

// The fault of the exception being handled.
fault failure() {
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
fault runOn(const scrubber& sc, std::string_view input, sink& out, tally* t) {
  engineLease lease;
  engine& e = lease.get();
  const countingScope scope(e, t);
  e.reset();
  e.run(sc, input, out);
  if (!e.finish(out)) return {errorKind::noMessage, std::string(errNoMessage)};
  return {};
}

// The one way through `process`: the fault, if any, and the bytes to `out`;
// with `r`, what the call did is added to it (under the calling thread's lock
// of it, held for the call, so that a reader sees the call whole).
fault run(const scrubber& sc, std::string_view input, sink& out, report* r, const std::string& refused) noexcept {
  try {
    if (!refused.empty()) return {errorKind::badRules, refused};
    if (sc.salt.empty()) return {errorKind::noSalt, std::string(kNoSalt)};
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
output collected(const scrubber& sc, std::string_view input, report* r, const std::string& refused) noexcept {
  output out;
  try {
    out.bytes.reserve(input.size() + input.size() / 16 + 64);
  } catch (...) {
    fault f = failure();
    out.kind = f.kind;
    out.error = std::move(f.text);
    return out;
  }
  stringSink s(out.bytes);
  fault f = run(sc, input, s, r, refused);
  if (f.kind != errorKind::none) out.bytes.clear();
  out.kind = f.kind;
  out.error = std::move(f.text);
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

// The error text the settings themselves carry, checked before any input.
std::string settingsFault(const std::string& refused, const scrubber& s) {
  if (!refused.empty()) return refused;
  if (s.salt.empty()) return std::string(kNoSalt);
  return {};
}

}  // namespace

// The run's settings: the built-in rules, or a rule set made from the profile
// and the rules text, whose options turn on what they name.
std::shared_ptr<const deidentifier::state> deidentifier::build(settings s) {
  auto st = std::make_shared<deidentifier::state>();
  st->s = scrubber{std::move(s.salt), s.providers, s.keepAcc, s.allFields};
  if (s.profile.empty() && s.rules.empty()) return st;
  try {
    siteRules all;
    if (!s.profile.empty()) {
      const std::string_view text = builtinProfile(s.profile);
      if (text.empty()) {
        st->refused = "unknown profile \"" + s.profile + "\" (expected " + std::string(builtinProfileNames()) + ")";
        return st;
      }
      const rulesRead p = readRules(text, s.profile, kindNames());
      if (!p.ok()) {
        st->refused = p.error.text();
        return st;
      }
      all = p.rules;
    }
    if (!s.rules.empty()) {
      const rulesRead r = readRules(s.rules, s.rulesName, kindNames());
      if (!r.ok()) {
        st->refused = r.error.text();
        return st;
      }
      all.apply(r.rules);
    }
    st->s.providers = st->s.providers || all.providers.value_or(false);
    st->s.keepAcc = st->s.keepAcc || all.keepAcc.value_or(false);
    st->s.allFields = st->s.allFields || all.allFields.value_or(false);
    auto rules = std::make_shared<ruleSet>(all);
    if (!s.profile.empty()) rules->sources.push_back("profile " + s.profile);
    if (!s.rules.empty()) rules->sources.push_back(s.rulesName);
    st->custom = std::move(rules);
    st->s.rules = st->custom.get();
  } catch (...) {
    st->refused = failure().text;
  }
  return st;
}

deidentifier::deidentifier(settings s) : state_(build(std::move(s))) {}

const std::string& deidentifier::error() const noexcept { return state_->refused; }

std::string deidentifier::ruleTable() const { return fieldTable(*state_->s.rules); }

std::string deidentifier::process(std::string_view input, sink& out) const noexcept {
  return run(state_->s, input, out, nullptr, state_->refused).text;
}

std::string deidentifier::process(std::string_view input, sink& out, report& r) const noexcept {
  return run(state_->s, input, out, &r, state_->refused).text;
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
  std::string err;
  report* r = nullptr;  // with a report: the counts of the current input until it ends
  tally t;
};

stream::stream(const deidentifier& d) : impl_(std::make_unique<impl>()) {
  impl_->d = d.state_;
  impl_->err = settingsFault(d.state_->refused, d.state_->s);
}

stream::stream(const deidentifier& d, report& r) : stream(d) {
  impl_->r = &r;
  impl_->cut.countInto(&impl_->t);
}
stream::~stream() = default;
stream::stream(stream&&) noexcept = default;
stream& stream::operator=(stream&&) noexcept = default;

std::string stream::feed(std::string_view bytes, sink& out) noexcept {
  if (!impl_->err.empty()) return impl_->err;
  try {
    if (impl_->r == nullptr) {
      impl_->cut.feed(impl_->d->s, bytes, out);
    } else {
      impl_->t.bytesIn += bytes.size();
      countingSink counted(out, impl_->t.bytesOut);
      impl_->cut.feed(impl_->d->s, bytes, counted);
    }
  } catch (...) {
    impl_->err = failure().text;
  }
  return impl_->err;
}

std::string stream::finish(sink& out) noexcept {
  std::string err = std::move(impl_->err);
  impl_->err.clear();
  try {
    countingSink counted(out, impl_->t.bytesOut);
    sink& to = impl_->r == nullptr ? out : counted;
    if (err.empty() && !impl_->cut.finish(impl_->d->s, to)) err = errNoMessage;
  } catch (...) {
    err = failure().text;
  }
  if (!err.empty()) {
    impl_->cut = streamCutter();  // drops what a failed input left
    if (impl_->r != nullptr) impl_->cut.countInto(&impl_->t);
  }
  if (impl_->r != nullptr) {
    try {
      reportAccess::add(*impl_->r, impl_->t);
    } catch (...) {
      if (err.empty()) err = failure().text;
    }
    impl_->t = tally();
  }
  impl_->err = settingsFault(impl_->d->refused, impl_->d->s);
  return err;
}

}  // namespace nimbrel
