// The embedding interface: a thin wrapper around one immutable scrubber and the
// calling thread's engine.
#include "nimbrel/nimbrel.hpp"

#include <exception>
#include <new>
#include <utility>

#include "scrub/process.h"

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

// The one way through `process`: the fault, if any, and the bytes to `out`.
fault run(const scrubber& sc, std::string_view input, sink& out) noexcept {
  try {
    if (sc.salt.empty()) return {errorKind::noSalt, std::string(kNoSalt)};
    engineLease lease;
    engine& e = lease.get();
    e.reset();
    e.run(sc, input, out);
    if (!e.finish(out)) return {errorKind::noMessage, std::string(errNoMessage)};
    return {};
  } catch (...) {
    return failure();
  }
}

}  // namespace

struct deidentifier::state {
  scrubber s;
};

deidentifier::deidentifier(settings s)
    : state_(std::make_shared<const state>(state{scrubber{std::move(s.salt), s.providers, s.keepAcc, s.allFields}})) {}

std::string deidentifier::process(std::string_view input, sink& out) const noexcept {
  return run(state_->s, input, out).text;
}

output deidentifier::process(std::string_view input) const noexcept {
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
  fault f = run(state_->s, input, s);
  if (f.kind != errorKind::none) out.bytes.clear();
  out.kind = f.kind;
  out.error = std::move(f.text);
  return out;
}

struct stream::impl {
  std::shared_ptr<const deidentifier::state> d;
  streamCutter cut;
  std::string err;
};

stream::stream(const deidentifier& d) : impl_(std::make_unique<impl>()) {
  impl_->d = d.state_;
  if (d.state_->s.salt.empty()) impl_->err = kNoSalt;
}
stream::~stream() = default;
stream::stream(stream&&) noexcept = default;
stream& stream::operator=(stream&&) noexcept = default;

std::string stream::feed(std::string_view bytes, sink& out) noexcept {
  if (!impl_->err.empty()) return impl_->err;
  try {
    impl_->cut.feed(impl_->d->s, bytes, out);
  } catch (...) {
    impl_->err = failure().text;
  }
  return impl_->err;
}

std::string stream::finish(sink& out) noexcept {
  std::string err = std::move(impl_->err);
  impl_->err.clear();
  try {
    if (err.empty() && !impl_->cut.finish(impl_->d->s, out)) err = errNoMessage;
  } catch (...) {
    err = failure().text;
  }
  if (!err.empty()) impl_->cut = streamCutter();  // drops what a failed input left
  if (impl_->d->s.salt.empty()) impl_->err = kNoSalt;
  return err;
}

}  // namespace nimbrel
