#include "scrub/rules/safeharbor.h"

#include <algorithm>
#include <array>

namespace nimbrel {
namespace {

// Every field of a standard segment takes the kind of its HL7 data type
// (typekinds.cpp): dates (DT, DTM, TS, DR) among them. What the types do not say
// is listed: MSH-7, the one MSH field; the four birth dates, which are
// "birth-date" (a date with the age limit); the county code.
constexpr std::string_view kSafeHarbor = R"(# Safe Harbor: every field of a standard segment treated by its data type,
# dates reduced to their year, ages over 89 grouped, postal codes cut to three
# digits, city, county and census tract emptied, attachments removed, and free
# text searched for dates, telephone numbers, e-mail addresses, URLs and IP
# addresses; identifiers permuted, so that no two patients share a pseudonym.

[dates]
mode = "year"
components = true

[addresses]
mode = "safe-harbor"

[attachments]
mode = "remove"

[identifiers]
mode = "permute"

[free-text]
patterns = true
record-all = true
unknown-segments = true
names = true

[fields]
types = "standard"
"MSH-7" = "date"
"PID-7" = "birth-date"
"PID-12" = "drop"
"NK1-16" = "birth-date"
"GT1-8" = "birth-date"
"IN1-18" = "birth-date"
)";

struct profile {
  std::string_view name;
  std::string_view text;
};

constexpr std::array<profile, 1> kProfiles{{{"safe-harbor", kSafeHarbor}}};

// The three-digit ZIP code prefixes whose areas held 20,000 people or fewer in
// the 2000 Census, as listed by the U.S. Department of Health and Human Services,
// Office for Civil Rights, "Guidance Regarding Methods for De-identification of
// Protected Health Information in Accordance with the HIPAA Privacy Rule"
// (November 26, 2012), section 3.4. Sorted, for the binary search.
constexpr std::array<std::string_view, 17> kRestrictedZip3{
    "036", "059", "063", "102", "203", "556", "692", "790", "821",
    "823", "830", "831", "878", "879", "884", "890", "893"};

}  // namespace

std::string_view safeHarborProfile() { return kSafeHarbor; }

std::string_view builtinProfile(std::string_view name) {
  for (const profile& p : kProfiles)
    if (p.name == name) return p.text;
  return {};
}

std::string_view builtinProfileNames() { return "safe-harbor"; }

bool zip3Restricted(std::string_view zip3) {
  return std::binary_search(kRestrictedZip3.begin(), kRestrictedZip3.end(), zip3);
}

}  // namespace nimbrel
