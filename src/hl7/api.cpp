// The embedding interface: a thin wrapper around one immutable scrubber.
#include "nimbrel/nimbrel.hpp"

#include <exception>
#include <new>
#include <utility>

#include "hl7/scrubber.h"

namespace nimbrel {

struct deidentifier::state {
  scrubber s;
};

deidentifier::deidentifier(settings s)
    : state_(std::make_shared<const state>(state{scrubber{std::move(s.salt), s.providers, s.keepAcc, s.allFields}})) {}

output deidentifier::process(std::string_view input) const noexcept {
  output out;
  if (state_->s.salt.empty()) {
    out.error = "no salt: settings.salt is empty";
    return out;
  }
  try {
    result r = state_->s.process(input);
    out.bytes = std::move(r.bytes);
    out.error = std::move(r.err);
  } catch (const std::bad_alloc&) {
    // Short enough for the small-string buffer: reporting it allocates nothing.
    out.bytes.clear();
    out.error = "out of memory";
  } catch (const std::exception& e) {
    out.bytes.clear();
    out.error = e.what();
  }
  return out;
}

}  // namespace nimbrel
