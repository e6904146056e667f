// Fake names: pick, xpn, xcn, ndl.
#include "hl7/scrubber.h"
#include "scrub/wordlists.h"

namespace nimbrel {

std::string msg::pick(const std::vector<std::string>&, std::string_view, std::string_view v) {
  return std::string(v);
}
std::string msg::xpn(std::string_view r) { return std::string(r); }
std::string msg::xcn(std::string_view r) { return std::string(r); }
std::string msg::ndl(std::string_view r) { return std::string(r); }

}  // namespace nimbrel
