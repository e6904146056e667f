// Identifying values that free text shows by their form alone: dates, telephone
// and fax numbers, SSN-shaped numbers, e-mail addresses, URLs, IPv4 addresses and
// ages of 90 and over. The categories and the forms of each are tables
// (patterns.cpp, a row each) that drive the scanner, its quick test, the
// replacement and the report. One compiled pattern (RE2, Latin-1, so any bytes
// are text), built once and shared read-only; a scan takes time linear in the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace nimbrel {

// What a found value is: the category a report counts it under.
// The name-* and given-name categories are found by nameFinder (names.h), not by
// the forms below.
enum class pattern : std::uint8_t {
  date, phone, ssn, email, url, ipv4, age,
  nameTitle, nameRelation, givenName, nameBeside,
};
inline constexpr std::size_t patternCount = 11;

// How a found value is replaced.
enum class patternReplacement : std::uint8_t {
  year,       // by its year (a view into the text)
  ageGroup,   // by "90+"
  scrambled,  // letters and digits scrambled under the category's tag
  fakeSsn,    // as a social security number field is
  fakeEmail,  // as an e-mail address in a telecom field is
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
  // date: the year it becomes (a view into the text); otherwise empty.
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
  std::uint16_t cues;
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
