#include "scrub/rules/safeharbor.h"

#include <algorithm>
#include <array>

namespace nimbrel {
namespace {

// Every field of HL7 type DT, DTM, TS or DR in the v2.5.1 definitions of the
// segments that carry a patient's events: those of the built-in rule table and
// EVN, PV2, AL1, DG1, PR1, SPM, FT1, SCH (none), AIS, TQ1 and ROL. Birth dates
// are "birth-date" (a date with the age limit); MSH-7 is the one MSH field.
constexpr std::string_view kSafeHarbor = R"(# Safe Harbor: dates reduced to their year, ages over 89 grouped, postal codes
# cut to three digits, city, county and census tract emptied, and free text
# searched for dates, telephone numbers, e-mail addresses, URLs and IP addresses.

[dates]
mode = "year"
components = true

[addresses]
mode = "safe-harbor"

[free-text]
patterns = true
record-all = true
unknown-segments = true
names = true

[fields]
"MSH-7" = "date"
"EVN-2" = "date"
"EVN-3" = "date"
"EVN-6" = "date"
"PID-7" = "birth-date"
"PID-12" = "drop"
"PID-29" = "date"
"PID-33" = "date"
"PD1-13" = "date"
"PD1-17" = "date"
"PD1-18" = "date"
"NK1-8" = "date"
"NK1-9" = "date"
"NK1-16" = "birth-date"
"PV1-25" = "date"
"PV1-30" = "date"
"PV1-35" = "date"
"PV1-44" = "date"
"PV1-45" = "date"
"PV2-8" = "date"
"PV2-9" = "date"
"PV2-14" = "date"
"PV2-17" = "date"
"PV2-26" = "date"
"PV2-28" = "date"
"PV2-29" = "date"
"PV2-33" = "date"
"PV2-46" = "date"
"PV2-47" = "date"
"PV2-48" = "date"
"GT1-8" = "birth-date"
"GT1-13" = "date"
"GT1-14" = "date"
"GT1-24" = "date"
"GT1-31" = "date"
"GT1-32" = "date"
"IN1-12" = "date"
"IN1-13" = "date"
"IN1-18" = "birth-date"
"IN1-24" = "date"
"IN1-26" = "date"
"IN1-29" = "date"
"IN1-51" = "date"
"IN2-17" = "date"
"IN2-44" = "date"
"IN2-45" = "date"
"IN2-55" = "date"
"IN2-56" = "date"
"ORC-9" = "date"
"ORC-15" = "date"
"ORC-27" = "date"
"OBR-6" = "date"
"OBR-7" = "date"
"OBR-8" = "date"
"OBR-14" = "date"
"OBR-22" = "date"
"OBR-36" = "date"
"OBX-12" = "date"
"OBX-14" = "date"
"OBX-19" = "date"
"TXA-4" = "date"
"TXA-6" = "date"
"TXA-7" = "date"
"TXA-8" = "date"
"AL1-6" = "date"
"DG1-5" = "date"
"DG1-19" = "date"
"PR1-5" = "date"
"SPM-17" = "date"
"SPM-18" = "date"
"SPM-19" = "date"
"FT1-4" = "date"
"FT1-5" = "date"
"AIS-4" = "date"
"TQ1-7" = "date"
"TQ1-8" = "date"
"ROL-5" = "date"
"ROL-6" = "date"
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
