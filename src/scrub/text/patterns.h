// Identifying values that free text shows by their form or by the label before
// them: dates and birth dates, telephone and fax numbers, SSNs, e-mail addresses
// (also spelled out), URLs, IPv4 and IPv6 addresses, ages of 90 and over, street
// lines, city-state-ZIP, GPS coordinates, labelled record, plan, account,
// licence, vehicle and device numbers, and base64 attachments; and the context
// words before which a value that only looks like one stays. The categories and the forms of each are tables
// (patterns.cpp, a row each) that drive the scanner, its quick test, the
// replacement and the report. One compiled pattern (RE2, Latin-1, so any bytes
// are text), built once and shared read-only; a scan takes time linear in the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

// What a found value is: the category a report counts it under.
// The name-* and given-name categories are found by nameFinder (names.h), not by
// the forms below.
enum class pattern : std::uint8_t {
  date, phone, ssn, email, url, ipv4, age,
  birthDate, address, zip, gps, ipv6, mrn, healthPlan, account, license, vehicle, device, attachment, otherId,
  nameTitle, nameRelation, givenName, nameBeside,
};
inline constexpr std::size_t patternCount = 24;

// How a found value is replaced.
enum class patternReplacement : std::uint8_t {
  year,       // by its year (a view into the text)
  ageGroup,   // by "90+"
  scrambled,  // letters and digits scrambled under the category's tag
  fakeSsn,    // as a social security number field is
  fakeEmail,  // as an e-mail address in a telecom field is
  birthYear,  // by its year, under the age limit of birth dates
  cityZip,    // city scrambled, state kept, ZIP cut to three digits as an address field's
  removed,    // by nothing (unless the rules keep attachments)
  fakeName,   // its recorded replacement, or a fake from the name list of the category's tag
};

struct patternInfo {
  pattern p;
  std::string_view reportName;  // the report's name of the category
  patternReplacement replacement;
  std::string_view tag;         // the keyed generator's tag, for `scrambled`
};

// A row per category, in the order of the enumerators.
extern const std::array<patternInfo, patternCount> patternTable;

inline const patternInfo& infoOf(pattern p) { return patternTable[static_cast<std::size_t>(p)]; }

struct patternHit {
  std::size_t start = 0, end = 0;  // the bytes to replace, [start, end) of the text
  pattern kind = pattern::date;
  // date and birthDate: the year it names (a view into the text, two or four
  // digits); otherwise empty.
  std::string_view year;
};

// One way a category is written: one top-level alternative of the search, with
// exactly one capturing group. At one starting byte the first form that matches
// wins.
struct patternForm {
  std::string_view name;
  pattern category;
  std::string_view regex;
  // The cues (patterns.cpp) one of which every match holds: what the quick test
  // looks for on this form's behalf.
  std::uint32_t cues;
  // Fills `hit` (its bytes and category set) for a match `m` at `start`; false
  // when the text only looks like the form.
  bool (*accept)(std::string_view m, std::size_t start, patternHit& hit);
  // A text in which the scanner finds this form as its category.
  std::string_view example;
};

// Every form, in the order the search tries them.
std::span<const patternForm> patternForms();

// Whether `t` can hold any pattern at all: a quick test of what every form
// needs (each form's row names the cues one of which its matches hold) that
// lets most texts skip the scan. False only when the scan would find nothing.
bool mayHoldPattern(std::string_view t);

// Whether `piece`, the whole text between two separators of a field whose
// meaning is unknown (a Z segment's), has an identifier's shape: 6 to 24 letters
// and digits, with at most one inner space or hyphen, 4 digits or more, and
// letters as well unless it has 6 digits or more ("930283932", "ZPB7556",
// "WDG282964276"; not "8867-4", "125.00", a year or "HL70063", a table's name).
bool bareIdentifier(std::string_view piece);

// `t` as the scan should read it (same length, so that offsets hold): HL7 escape
// sequences under `esc` and RTF control words blanked to spaces, so that a value
// glued to one is still a word of its own; an escaped '&' (`esc`T`esc`) reads
// "%26", so that a URL runs on through it. Returns `t` itself, and leaves `buf`
// alone, when `t` holds neither `esc` nor a backslash.
// No sequence or control word holds one of `stops` (the message's field,
// component, repetition and subcomponent separators), so that a run of fields
// reads as its fields would one by one.
std::string_view scanView(std::string_view t, char esc, std::string_view stops, std::string& buf);

// Finds the patterns of `t`, left to right, without overlaps.
class patternScanner {
 public:
  // Calls `each(const patternHit&)` for each hit. An age is reported as the bytes
  // of its number.
  template <typename Each>
  static void scan(std::string_view t, Each each) {
    std::size_t pos = 0;
    patternHit h;
    while (next(t, pos, h)) each(h);
  }

  // The next hit at or after `pos`; moves `pos` past it. False when none is left.
  static bool next(std::string_view t, std::size_t& pos, patternHit& hit);
};

}  // namespace nimbrel
