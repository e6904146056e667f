#include "scrub/text/patterns.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <chrono>
#include <string>

#include "scrub/keyed/calendar.h"

namespace nimbrel {
namespace {

// What the quick test looks for: each a cue that some form's matches always
// hold. A form names its cues in its row; the test looks only for cues that
// some row names, so a form is never skipped by a test that does not know it.
enum cue : std::uint16_t {
  cueAt = 1 << 0,               // '@'
  cueUrlStart = 1 << 1,         // "www." or "://"
  cueFourDigits = 1 << 2,       // exactly four digits in a row: a year, the end of a phone number or SSN
  cueCompactDate = 1 << 3,      // eight digits or more that begin with a valid date
  cueDigitSlashDigit = 1 << 4,  // a digit, '/' and a digit: a date with a two-digit year
  cueDottedQuad = 1 << 5,       // four groups of digits joined by single dots
  cueAgeYears = 1 << 6,         // two or three digits before a 'y'
  cueAgeWord = 1 << 7,          // "age" with a digit within five bytes after it
  cueDayMonth = 1 << 8,         // a day, a separator, three letters, the same separator, a digit
};

#define NIMBREL_MONTH                                                                                    \
  "(?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|" \
  "oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)"
#define NIMBREL_DAY "(?:0?[1-9]|[12][0-9]|3[01])"
#define NIMBREL_OCTET "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
#define NIMBREL_URLCHAR "[^\\s<>\"'|^~\\\\&]"

// The digits at the start of `s`, or at its end.
std::string_view leadingDigits(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  return s.substr(0, n);
}
std::string_view trailingDigits(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[s.size() - 1 - n])) ++n;
  return s.substr(s.size() - n);
}

int value(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

// "a/b/y": month and day in either order.
bool plausibleDayMonth(std::string_view m) {
  const std::string_view a = leadingDigits(m);
  const std::string_view rest = m.substr(a.size() + 1);
  const std::string_view b = leadingDigits(rest);
  const int x = value(a), y = value(b);
  const auto ok = [](int month, int day) { return month >= 1 && month <= 12 && day >= 1 && day <= 31; };
  return ok(x, y) || ok(y, x);
}

// The whole match, as it is.
bool whole(std::string_view, std::size_t, patternHit&) { return true; }
// A date whose year leads.
bool yearFirst(std::string_view m, std::size_t, patternHit& hit) {
  hit.year = m.substr(0, 4);
  return true;
}
// A date whose year ends it.
bool yearLast(std::string_view m, std::size_t, patternHit& hit) {
  hit.year = trailingDigits(m);
  return true;
}
// Day and month in digits, in either order, the year last.
bool numericDate(std::string_view m, std::size_t start, patternHit& hit) {
  return yearLast(m, start, hit) && plausibleDayMonth(m);
}
// Eight digits or more that must be a valid date or date-time.
bool compactDate(std::string_view m, std::size_t start, patternHit& hit) {
  return yearFirst(m, start, hit) && isDateTime(m);
}
// An age of 90 or more: only its number is replaced.
bool ageOf(std::string_view m, std::size_t start, std::string_view n, patternHit& hit) {
  hit.start = start + static_cast<std::size_t>(n.data() - m.data());
  hit.end = hit.start + n.size();
  return value(n) >= 90;
}
bool leadingAge(std::string_view m, std::size_t start, patternHit& hit) {
  return ageOf(m, start, leadingDigits(m), hit);
}
bool trailingAge(std::string_view m, std::size_t start, patternHit& hit) {
  return ageOf(m, start, trailingDigits(m), hit);
}

constexpr std::array<patternForm, 14> kForms{{
    {"email", pattern::email, R"(([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})\b)", cueAt, whole,
     "mail jane.doe@example.org"},
    {"url", pattern::url,
     "((?i:https?|ftp)://" NIMBREL_URLCHAR "+|(?i:www)\\.[A-Za-z0-9\\-]+(?:\\.[A-Za-z0-9\\-]+)+(?:/" NIMBREL_URLCHAR "*)?)",
     cueUrlStart, whole, "see https://portal.example.org/p/123"},
    {"ssn", pattern::ssn, R"(\b(\d{3}-\d{2}-\d{4}|\d{3} \d{2} \d{4})\b)", cueFourDigits, whole, "SSN 123-45-6789."},
    {"phone", pattern::phone,
     R"(((?:\+?1[-. ]?)?(?:\(\d{3}\) ?|\b\d{3}[-. ])\d{3}[-. ]\d{4}\b(?: ?(?i:x|ext\.?) ?\d{1,5}\b)?))", cueFourDigits,
     whole, "call (937) 555-1234"},
    {"ipv4", pattern::ipv4, "\\b(" NIMBREL_OCTET "(?:\\." NIMBREL_OCTET "){3})\\b", cueDottedQuad, whole,
     "host 10.20.30.40 down"},
    // 2024-03-14, 2024/03/14, 2024.03.14, an ISO time after it
    {"date-ymd", pattern::date,
     "\\b(\\d{4}[-/.](?:0?[1-9]|1[0-2])[-/.]" NIMBREL_DAY
     "(?:[T ]\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d+)?)?(?:Z|[+-]\\d{2}:?\\d{2})?)?)\\b",
     cueFourDigits, yearFirst, "seen 2024-03-14T08:30"},
    // 03/14/2024, 14/03/24
    {"date-mdy", pattern::date, R"(\b(\d{1,2}/\d{1,2}/(?:\d{4}|\d{2}))\b)", cueFourDigits | cueDigitSlashDigit,
     numericDate, "on 14/03/24"},
    // 03-14-2024, 14.03.2024
    {"date-mdy4", pattern::date, R"(\b(\d{1,2}[-.]\d{1,2}[-.]\d{4})\b)", cueFourDigits, numericDate, "on 14.03.2024"},
    // 20240314, 20240314083000.1234-0500
    {"date-compact", pattern::date, R"(\b(\d{8}(?:\d{2}){0,3}(?:\.\d{1,4})?(?:[+-]\d{4})?)\b)", cueCompactDate, compactDate,
     "DOB:19870614"},
    // March 14, 2024; Mar. 2024
    {"date-month-first", pattern::date,
     "\\b(" NIMBREL_MONTH "\\.?(?:\\s+" NIMBREL_DAY "(?i:st|nd|rd|th)?)?,?\\s+\\d{4})\\b", cueFourDigits, yearLast,
     "since March 14, 2024"},
    // 14 March 2024; 14th of March, 2024
    {"date-day-first", pattern::date,
     "\\b(" NIMBREL_DAY "(?i:st|nd|rd|th)?\\s+(?i:of\\s+)?" NIMBREL_MONTH "\\.?,?\\s+\\d{4})\\b", cueFourDigits,
     yearLast, "the 14th of march 2024"},
    // 14-Mar-2024, 14/Mar/24
    {"date-day-month", pattern::date, "\\b(" NIMBREL_DAY "[-/ ]" NIMBREL_MONTH "[-/ ](?:\\d{4}|\\d{2}))\\b",
     cueFourDigits | cueDayMonth, yearLast, "seen 14-Mar-24"},
    // 92 year-old, 95 yo, 91 y/o, 90 years
    {"age-after", pattern::age,
     R"(\b(\d{2,3}(?:\s*-\s*|\s+)?(?i:(?:years?(?:\s*-\s*|\s+)old|yrs?(?:\s*-\s*|\s+)old|yo|y/o|years?|yrs?)\b|y\.o\.)))",
     cueAgeYears, leadingAge, "a 92 year-old man"},
    // age 93, aged 97
    {"age-before", pattern::age, R"(\b((?i:aged?)\s*:?\s*\d{2,3})\b)", cueAgeWord, trailingAge, "aged 97"},
}};

#undef NIMBREL_MONTH
#undef NIMBREL_DAY
#undef NIMBREL_OCTET
#undef NIMBREL_URLCHAR

// The cues that some form needs: all the quick test looks for.
constexpr std::uint16_t kCues = [] {
  std::uint16_t all = 0;
  for (const patternForm& f : kForms) all |= f.cues;
  return all;
}();

static_assert([] {
  for (const patternForm& f : kForms)
    if (f.cues == 0 || f.accept == nullptr || f.example.empty()) return false;
  return true;
}(), "every form names the cues its matches hold, how a match is accepted, and an example");

RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);  // any byte is a character: no text is refused
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);  // room for the DFA of all forms at once
  return o;
}

// All forms at once, for the search: where the next hit begins and ends.
const RE2& anyForm() {
  static const RE2 re = [] {
    std::string all;
    for (const patternForm& f : kForms) all.append(all.empty() ? "" : "|").append(f.regex);
    return RE2(all, latin1());
  }();
  return re;
}

// Each form on its own, to tell which one a hit is: asking the search for the
// groups would run the slow submatch engine over the whole program.
const std::array<std::unique_ptr<RE2>, kForms.size()>& eachForm() {
  static const std::array<std::unique_ptr<RE2>, kForms.size()> res = [] {
    std::array<std::unique_ptr<RE2>, kForms.size()> r;
    for (std::size_t i = 0; i < kForms.size(); ++i) r[i] = std::make_unique<RE2>(kForms[i].regex, latin1());
    return r;
  }();
  return res;
}

}  // namespace

std::span<const patternForm> patternForms() { return kForms; }

constexpr std::array<patternInfo, patternCount> patternTable{{
    {pattern::date, "date", patternReplacement::year, ""},
    {pattern::phone, "phone", patternReplacement::scrambled, "phone"},
    {pattern::ssn, "ssn", patternReplacement::fakeSsn, ""},
    {pattern::email, "email", patternReplacement::fakeEmail, ""},
    {pattern::url, "url", patternReplacement::scrambled, "url"},
    {pattern::ipv4, "ipv4", patternReplacement::scrambled, "ip"},
    {pattern::age, "age", patternReplacement::ageGroup, ""},
    {pattern::nameTitle, "name-title", patternReplacement::fakeName, "last"},
    {pattern::nameRelation, "name-relation", patternReplacement::fakeName, "first"},
    {pattern::givenName, "given-name", patternReplacement::fakeName, "first"},
    {pattern::nameBeside, "name-beside-recorded", patternReplacement::fakeName, "last"},
}};

static_assert([] {
  for (std::size_t i = 0; i < patternTable.size(); ++i)
    if (static_cast<std::size_t>(patternTable[i].p) != i) return false;
  return true;
}(), "a row per category, in the order of the enumerators");

bool mayHoldPattern(std::string_view t) {
  // One pass that stops at the first cue some form needs. Identifiers alone (a
  // run of 5 to 7 digits, or 8 that are no date) hold none.
  const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  const auto wanted = [](cue c) { return (kCues & c) != 0; };
  // The bytes that may begin a cue without a digit before them.
  static constexpr auto kStarts = [] {
    std::array<bool, 256> a{};
    for (unsigned char c : std::string_view("@wW:aA")) a[c] = true;
    return a;
  }();
  std::size_t run = 0;     // digits in a row ending here
  std::size_t dotted = 0;  // groups of digits joined by single dots, so far
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && isDigit(t[i])) {
      ++run;
      continue;
    }
    if (run == 0 && dotted == 0 && i < t.size() && !kStarts[static_cast<unsigned char>(t[i])]) continue;
    std::chrono::year_month_day ymd;
    if (wanted(cueFourDigits) && run == 4) return true;
    if (wanted(cueCompactDate) && run >= 8 && readYmd(t.substr(i - run), ymd)) return true;
    if (i == t.size()) break;
    const char c = t[i];
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (wanted(cueAt) && c == '@') return true;
    if (wanted(cueDigitSlashDigit) && run > 0 && c == '/' && isDigit(next)) return true;
    if (wanted(cueDayMonth) && run > 0 && run <= 2 && (c == '-' || c == '/' || c == ' ') && i + 5 < t.size() &&
        lower(t[i + 1]) >= 'a' && lower(t[i + 1]) <= 'z' && (t[i + 4] == c) && isDigit(t[i + 5]))
      return true;
    if (run > 0 && c == '.' && isDigit(next)) {
      if (wanted(cueDottedQuad) && ++dotted >= 3) return true;
    } else {
      dotted = 0;
    }
    if (wanted(cueAgeYears) && run >= 2 && run <= 3) {
      std::size_t j = i;
      while (j < t.size() && j < i + 2 && (t[j] == ' ' || t[j] == '-')) ++j;
      if (j < t.size() && lower(t[j]) == 'y') return true;
    }
    if (wanted(cueUrlStart) && (c == 'w' || c == 'W') && i + 3 < t.size() && lower(t[i + 1]) == 'w' &&
        lower(t[i + 2]) == 'w' && t[i + 3] == '.')
      return true;
    if (wanted(cueUrlStart) && c == ':' && i + 2 < t.size() && t[i + 1] == '/' && t[i + 2] == '/') return true;
    if (wanted(cueAgeWord) && lower(c) == 'a' && i + 3 < t.size() && lower(t[i + 1]) == 'g' && lower(t[i + 2]) == 'e') {
      for (std::size_t j = i + 3; j < t.size() && j < i + 8; ++j)
        if (isDigit(t[j])) return true;
    }
    run = 0;
  }
  return false;
}

bool patternScanner::next(std::string_view t, std::size_t& pos, patternHit& hit) {
  const re2::StringPiece text(t.data(), t.size());
  while (pos < t.size()) {
    re2::StringPiece any;
    if (!anyForm().Match(text, pos, t.size(), RE2::UNANCHORED, &any, 1)) {
      pos = t.size();
      return false;
    }
    const std::size_t start = static_cast<std::size_t>(any.data() - t.data());
    // The first form that matches where the hit begins is the one the search
    // took (leftmost-first), with the same extent.
    bool matched = false;
    for (std::size_t i = 0; i < kForms.size() && !matched; ++i) {
      re2::StringPiece g[2];
      if (!eachForm()[i]->Match(text, start, t.size(), RE2::ANCHOR_START, g, 2)) continue;
      matched = true;
      const std::string_view m(g[1].data(), g[1].size());
      const std::size_t at = static_cast<std::size_t>(m.data() - t.data());
      hit = {at, at + m.size(), kForms[i].category, {}};
      if (kForms[i].accept(m, at, hit)) {
        pos = std::max(start + any.size(), static_cast<std::size_t>(m.data() - t.data()) + m.size());
        return true;
      }
    }
    pos = start + 1;  // only looked like one: the bytes after its start may still hold one
  }
  return false;
}

}  // namespace nimbrel
