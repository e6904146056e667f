// The embedding interface: a thin wrapper around one immutable scrubber and the
// calling thread's engine.
#include "nimbrel/nimbrel.hpp"

#include <exception>
#include <new>
#include <utility>

#include "scrub/api_state.h"
#include "scrub/process.h"
#include "scrub/tally.h"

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

// The error text of the exception being handled.
std::string failure() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";  // short enough for the small-string buffer: no allocation
  } catch (const std::exception& e) {
    return e.what();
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
  countingScope(engine& e, tally& t) : e_(e) { e.countInto(&t); }
  ~countingScope() { e_.countInto(nullptr); }
  countingScope(const countingScope&) = delete;
  countingScope& operator=(const countingScope&) = delete;

 private:
  engine& e_;
};

}  // namespace

deidentifier::deidentifier(settings s)
    : state_(std::make_shared<const state>(state{scrubber{std::move(s.salt), s.providers, s.keepAcc, s.allFields}})) {}

std::string deidentifier::process(std::string_view input, sink& out) const noexcept {
  if (state_->s.salt.empty()) return std::string(kNoSalt);
  try {
    engineLease lease;
    engine& e = lease.get();
    e.reset();
    e.run(state_->s, input, out);
    if (!e.finish(out)) return std::string(errNoMessage);
    return {};
  } catch (...) {
    return failure();
  }
}

std::string deidentifier::process(std::string_view input, sink& out, report& r) const noexcept {
  if (state_->s.salt.empty()) return std::string(kNoSalt);
  try {
    reportAccess::slot& mine = reportAccess::mine(r);
    const std::lock_guard lock(mine.m);
    tally& t = mine.t;
    t.bytesIn += input.size();
    countingSink counted(out, t.bytesOut);
    engineLease lease;
    engine& e = lease.get();
    const countingScope scope(e, t);
    e.reset();
    e.run(state_->s, input, counted);
    if (!e.finish(counted)) return std::string(errNoMessage);
    return {};
  } catch (...) {
    return failure();
  }
}

output deidentifier::process(std::string_view input, report& r) const noexcept {
  output out;
  try {
    out.bytes.reserve(input.size() + input.size() / 16 + 64);
  } catch (...) {
    out.error = failure();
    return out;
  }
  stringSink s(out.bytes);
  out.error = process(input, s, r);
  if (!out.error.empty()) out.bytes.clear();
  return out;
}

output deidentifier::process(std::string_view input) const noexcept {
  output out;
  try {
    out.bytes.reserve(input.size() + input.size() / 16 + 64);
  } catch (...) {
    out.error = failure();
    return out;
  }
  stringSink s(out.bytes);
  out.error = process(input, s);
  if (!out.error.empty()) out.bytes.clear();
  return out;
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
  if (d.state_->s.salt.empty()) impl_->err = kNoSalt;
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
    impl_->err = failure();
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
    err = failure();
  }
  if (!err.empty()) {
    impl_->cut = streamCutter();  // drops what a failed input left
    if (impl_->r != nullptr) impl_->cut.countInto(&impl_->t);
  }
  if (impl_->r != nullptr) {
    try {
      reportAccess::add(*impl_->r, impl_->t);
    } catch (...) {
      if (err.empty()) err = failure();
    }
    impl_->t = tally();
  }
  if (impl_->d->s.salt.empty()) impl_->err = kNoSalt;
  return err;
}

}  // namespace nimbrel
