// Addresses, telecom numbers, social security numbers and dates.
#include "hl7/scrubber.h"
#include "scrub/wordlists.h"

namespace nimbrel {

std::string msg::addr(std::string_view r) { return std::string(r); }
std::string msg::phone(std::string_view r) { return std::string(r); }
std::string msg::ssn(std::string_view r) { return std::string(r); }
std::string msg::date(std::string_view r) { return std::string(r); }

}  // namespace nimbrel
