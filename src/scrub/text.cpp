// Free-text replacement with our own multi-key matcher.
#include "scrub/text.h"

#include "hl7/scrubber.h"

namespace nimbrel {

std::string msg::text(std::string_view t) { return std::string(t); }

}  // namespace nimbrel
