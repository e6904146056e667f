#include "scrub/text/patterns.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <memory>
#include <chrono>
#include <string>
#include <vector>

#include "scrub/keyed/calendar.h"

namespace nimbrel {
namespace {

// What the quick test looks for: each a cue that some form's matches always
// hold. A form names its cues in its row; the test looks only for cues that
// some row names, so a form is never skipped by a test that does not know it.
enum cue : std::uint32_t {
  cueAt = 1 << 0,               // '@'
  cueUrlStart = 1 << 1,         // "www." or "://"
  cueFourDigits = 1 << 2,       // exactly four digits in a row: a year, the end of a phone number or SSN
  cueCompactDate = 1 << 3,      // eight digits or more that begin with a valid date
  cueDigitSlashDigit = 1 << 4,  // a digit, '/' and a digit: a date with a two-digit year
  cueDottedQuad = 1 << 5,       // four groups of digits joined by single dots
  cueAgeYears = 1 << 6,         // two or three digits before a 'y'
  cueAgeWord = 1 << 7,          // "age" with a digit within five bytes after it
  cueDayMonth = 1 << 8,         // a day, a separator, three letters, the same separator, a digit
  cueLabel = 1 << 9,            // a label word of kCueWords with a digit within 48 bytes after it
  cueStreet = 1 << 10,          // a street word of kCueWords within 64 bytes after a number
  cueLoneWord = 1 << 11,        // a word of kCueWords that is a cue by itself ("dot", "county"), or "at" in brackets
  cueDotWord = 1 << 12,         // a letter or digit, '.', two to six letters and no letter: a host's last label
  cueColons = 1 << 13,          // "::", or a third colon between hex digits in one word
  cueLongDecimal = 1 << 14,     // a digit, '.' and four digits
  cueDegree = 1 << 15,          // the byte 0xB0, a degree sign in Latin-1 and the end of it in UTF-8
  cuePlusDigit = 1 << 16,       // '+' and a digit, or "00" and a digit other than 0: a country code
  cueStateZip = 1 << 17,        // two capitals, a space and exactly five digits
  cueLongToken = 1 << 18,       // eleven capitals, digits and dashes in a row, a capital and a digit among them
  cueBase64 = 1 << 19,          // forty base64 characters in a row, or "data:"
  cueGs1 = 1 << 20,             // "(01)": a GS1 device identifier
};

#define NIMBREL_MONTH                                                                                    \
  "(?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|" \
  "oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)"
#define NIMBREL_DAY "(?:0?[1-9]|[12][0-9]|3[01])"
#define NIMBREL_OCTET "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
#define NIMBREL_URLCHAR "[^\\s<>\"'|^~\\\\&]"
#define NIMBREL_DAYSUFFIX "(?i:st|nd|rd|th)?"
// Top-level domains: any of these before a path; the generic ones alone.
#define NIMBREL_TLD_GENERIC "(?i:com|org|net|edu|gov|mil|info|biz)"
#define NIMBREL_TLD                                                                                       \
  "(?i:com|org|net|edu|gov|mil|int|info|biz|io|co|us|uk|ca|au|de|fr|nl|ie|nz|in|health|care|clinic|app|" \
  "dev|ly|me)"
// What may stand between a label and its value: "#", ":", "no.", "number", "id".
#define NIMBREL_LABELSEP "(?:\\s*(?:[:#=.]|(?i:no|num|number|nbr|id)\\b))*\\s*"
// A labelled value: letters and digits, dashes inside, a digit among them (so
// that "Mr. Smith" or "member of" is no match at all, not a rejected one).
#define NIMBREL_VALUE "((?:[A-Za-z][A-Za-z\\-]*)?\\d[A-Za-z0-9\\-]*)\\b"
#define NIMBREL_HEX4 "[0-9A-Fa-f]{1,4}"
// The degree sign, in UTF-8 or in Latin-1.
#define NIMBREL_DEGREE "(?:\\xC2?\\xB0)"
#define NIMBREL_MINSEC "(?:\\s*\\d{1,2}(?:\\.\\d+)?(?:'|\\xE2\\x80\\xB2)(?:\\s*\\d{1,2}(?:\\.\\d+)?(?:\"|''|\\xE2\\x80\\xB3))?)?\\s*"
#define NIMBREL_B64 "[A-Za-z0-9+/]"
#define NIMBREL_SPELLEDAT "(?:\\s*(?i:\\(at\\)|\\[at\\])\\s*|\\s+(?i:at)\\s+)"
#define NIMBREL_SPELLEDDOT "(?:\\s*(?i:\\(dot\\)|\\[dot\\])\\s*|\\s+(?i:dot)\\s+|\\.)"
#define NIMBREL_STATE                                                                                    \
  "(?:AL|AK|AZ|AR|CA|CO|CT|DE|DC|FL|GA|HI|ID|IL|IN|IA|KS|KY|LA|ME|MD|MA|MI|MN|MS|MO|MT|NE|NV|NH|NJ|NM|" \
  "NY|NC|ND|OH|OK|OR|PA|RI|SC|SD|TN|TX|UT|VT|VA|WA|WV|WI|WY|PR|VI|GU|AS|MP)"
#define NIMBREL_STREETWORD                                                                                 \
  "(?i:street|st|avenue|ave|road|rd|boulevard|blvd|lane|ln|drive|dr|court|ct|way|place|pl|circle|cir|" \
  "terrace|ter|parkway|pkwy|highway|hwy|trail|trl|square|sq|pike|route|rte)"
// A birth date in any of the date forms, or a year alone.
#define NIMBREL_BIRTHDATE                                                                            \
  "(\\d{4}[-/.]\\d{1,2}[-/.]\\d{1,2}|\\d{1,2}[-/.]\\d{1,2}[-/.](?:\\d{4}|\\d{2})|\\d{8}|"           \
  NIMBREL_MONTH "\\.?(?:\\s+" NIMBREL_DAY NIMBREL_DAYSUFFIX ")?,?\\s+\\d{4}|"                         \
  NIMBREL_DAY NIMBREL_DAYSUFFIX "\\s+(?i:of\\s+)?" NIMBREL_MONTH "\\.?,?\\s+\\d{4}|"                 \
  NIMBREL_DAY "[-/ ]" NIMBREL_MONTH "[-/ ](?:\\d{4}|\\d{2})|\\d{4})\\b"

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

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLetter(char c) { return isUpper(c) || isLower(c); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
std::size_t countIf(std::string_view s, bool (*f)(char)) { return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), f)); }

// "age 95 days": an age in a unit other than years is no age to group.
bool ageBefore(std::string_view m, std::size_t start, patternHit& hit) {
  return !isLetter(m.back()) && trailingAge(m, start, hit);
}
// A birth date: its year, which the replacement limits; day and month, where
// they are digits, must read as a date.
bool birthDate(std::string_view m, std::size_t, patternHit& hit) {
  const std::string_view lead = leadingDigits(m);
  if (lead.size() >= 4) {
    hit.year = m.substr(0, 4);
    std::chrono::year_month_day ymd;
    return lead.size() != 8 || readYmd(lead, ymd);
  }
  hit.year = trailingDigits(m);
  const bool numeric = !lead.empty() && lead.size() + 1 < m.size() && isDigit(m[lead.size() + 1]);
  return !numeric || plausibleDayMonth(m);
}
// A value after its label: a digit in it, and four bytes or more.
bool labelled(std::string_view m, std::size_t, patternHit&) { return m.size() >= 4 && countIf(m, isDigit) > 0; }
// A record number after its label may be as short as three digits ("mrn# 320"),
// never one or two ("MR 2+" is a murmur's grade).
bool labelledRecord(std::string_view m, std::size_t, patternHit&) { return m.size() >= 3; }
// A telephone number after its label: 7 to 15 digits.
bool labelledPhone(std::string_view m, std::size_t, patternHit&) {
  const std::size_t d = countIf(m, isDigit);
  return d >= 7 && d <= 15;
}
// A number with its country code: 8 to 15 digits after "+" or "00".
bool internationalPhone(std::string_view m, std::size_t, patternHit&) {
  const std::size_t d = countIf(m, isDigit) - (m.starts_with("00") ? 2 : 0);
  return d >= 8 && d <= 15;
}
// Latitude within 90 degrees, longitude within 180, not both under one degree
// ("p 0.0001, 0.0023" is a pair of small numbers, not a point off Africa).
bool coordinates(std::string_view m, std::size_t, patternHit&) {
  const auto degrees = [](std::string_view s) { return value(leadingDigits(s.substr(s.starts_with("-") ? 1 : 0))); };
  const std::size_t comma = m.find(',');
  std::string_view lon = m.substr(comma + 1);
  while (!lon.empty() && (lon[0] == ' ' || lon[0] == '\t')) lon.remove_prefix(1);
  return degrees(m) <= 90 && degrees(lon) <= 180 && degrees(m) + degrees(lon) > 0;
}
// An IPv6 address: eight groups, or fewer around one "::"; a digit in it; not
// the middle of a longer run of groups.
bool ipv6(std::string_view m, std::size_t start, patternHit&) {
  if (start > 0 && (isHex(m.data()[-1]) || m.data()[-1] == ':')) return false;
  const std::string_view addr = m.substr(0, m.find('%'));
  const std::size_t doubled = addr.find("::");
  if (doubled != std::string_view::npos && addr.find("::", doubled + 1) != std::string_view::npos) return false;
  const std::size_t groups = countIf(addr, [](char c) { return c == ':'; }) + 1 - (doubled == std::string_view::npos ? 0 : 1);
  return countIf(addr, isDigit) > 0 && (doubled == std::string_view::npos ? groups == 8 : groups <= 7);
}
// A vehicle identification number: letters and digits, its check digit right.
bool vin(std::string_view m, std::size_t, patternHit&) {
  static constexpr std::array<int, 17> kWeights{8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
  // The values of A to Z (I, O and Q never occur).
  static constexpr std::array<int, 26> kLetters{1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4,
                                                5, 0, 7, 0, 9, 2, 3, 4, 5, 6, 7, 8, 9};
  if (countIf(m, isDigit) == 0 || countIf(m, isUpper) == 0) return false;
  int sum = 0;
  for (std::size_t i = 0; i < m.size(); ++i)
    sum += (isDigit(m[i]) ? m[i] - '0' : kLetters[static_cast<std::size_t>(m[i] - 'A')]) * kWeights[i];
  const int check = sum % 11;
  return m[8] == (check == 10 ? 'X' : static_cast<char>('0' + check));
}

constexpr auto kForms = std::to_array<patternForm>({
    // First, so that nothing inside a block is taken for another form.
    {"attachment", pattern::attachment,
     "(data:[A-Za-z0-9.+/\\-]+(?:;[A-Za-z0-9=.\\-]+)*;base64," NIMBREL_B64 "*={0,2}|" NIMBREL_B64 "{76,}(?: +" NIMBREL_B64
     "{16,})*={0,2}|" NIMBREL_B64 "{40,75}={1,2})",
     cueBase64, whole, "img data:image/png;base64,iVBORw0KGgo="},
    {"email", pattern::email, R"(([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})\b)", cueAt, whole,
     "mail jane.doe@example.org"},
    {"url", pattern::url,
     "((?i:https?|ftp)://" NIMBREL_URLCHAR "+|(?i:www)\\.[A-Za-z0-9\\-]+(?:\\.[A-Za-z0-9\\-]+)+(?:/" NIMBREL_URLCHAR "*)?)",
     cueUrlStart, whole, "see https://portal.example.org/p/123"},
    // jane dot doe at example dot org, jdoe(at)example(dot)org, jdoe at example.org
    {"email-spelled", pattern::email,
     "\\b([A-Za-z0-9_%+\\-]+(?:" NIMBREL_SPELLEDDOT "[A-Za-z0-9_%+\\-]+)*" NIMBREL_SPELLEDAT
     "[A-Za-z0-9\\-]+(?:" NIMBREL_SPELLEDDOT "[A-Za-z0-9\\-]+)*" NIMBREL_SPELLEDDOT NIMBREL_TLD_GENERIC ")(?:$|[^/\\w(+\\[])",
     cueLoneWord | cueDotWord, whole, "mail jane dot doe at example dot org"},
    // A host without a scheme: with a path under any listed domain, alone under a generic one.
    {"url-path", pattern::url,
     "\\b((?:[A-Za-z0-9][A-Za-z0-9\\-]*\\.)+" NIMBREL_TLD "(?::\\d{1,5})?/" NIMBREL_URLCHAR "*)", cueDotWord, whole,
     "see portal.example.org/p/123"},
    {"url-host", pattern::url, "\\b((?:[A-Za-z0-9][A-Za-z0-9\\-]*\\.)+" NIMBREL_TLD_GENERIC ")\\b", cueDotWord, whole,
     "visit example.com today"},
    // Values after their labels; the label stays.
    {"ssn-labelled", pattern::ssn,
     "\\b(?i:(?:ssn|social\\s+security|ss\\s*(?:no|num))\\b|ss\\s*#)" NIMBREL_LABELSEP "(\\d{3}[-. ]?\\d{2}[-. ]?\\d{4})\\b",
     cueLabel, whole, "SSN 123456789"},
    {"phone-labelled", pattern::phone,
     "\\b(?i:phone|ph|tel|telephone|cell|mobile|fax|pager|beeper|call|callback|contact|reached\\s+at)\\b"
     "(?:\\s+(?i:records|results|to|at|me|number|back))*" NIMBREL_LABELSEP "(\\+?\\d(?:[-. ]?\\d){6,14})\\b",
     cueLabel, labelledPhone, "phone 9375551234"},
    // A ten-digit number a few words after a telephone label: "contact Ann (spouse) 4193556886".
    {"phone-near-label", pattern::phone,
     "\\b(?i:phone|tel|telephone|cell|mobile|fax|pager|call|callback|contact|reached)\\b"
     "(?:\\s+(?:[A-Za-z]{1,12}|\\([A-Za-z]{1,12}\\)),?){1,3}\\s+(\\+?1?\\d{10})\\b",
     cueLabel, whole, "Emergency contact Ann (spouse) 4193556886."},
    // IP 10.117.107: an address, whole or cut short, after its label
    {"ip-labelled", pattern::ipv4, "\\b(?:IP|ip)(?:\\s+(?i:address|addr))?" NIMBREL_LABELSEP "(\\d{1,3}(?:\\.\\d{1,3}){2,3})\\b",
     cueLabel, whole, "from IP 10.117.107 flagged"},
    {"birth-date", pattern::birthDate,
     "\\b(?i:dob|d\\.o\\.b\\.?|born(?:\\s+on)?|date\\s+of\\s+birth|birth\\s*date|birthday)\\s*[:\\-]?\\s*" NIMBREL_BIRTHDATE,
     cueLabel | cueFourDigits | cueDigitSlashDigit | cueCompactDate | cueDayMonth, birthDate, "DOB 3/4/1928"},
    {"mrn", pattern::mrn,
     "\\b(?i:(?:mrn|mr|medical\\s+record|med\\s+rec|chart\\s+(?:number|no|num)|(?:patient|pt)\\s+id|hospital\\s+(?:number|no))\\b|"
     "mr\\s*#)" NIMBREL_LABELSEP NIMBREL_VALUE,
     cueLabel, labelledRecord, "MRN 4471203"},
    // A plate may hold one space or dash: ANJ 2410, IRY-9410.
    {"plate", pattern::vehicle,
     "\\b(?i:(?:licen[cs]e\\s+)?plate)\\b" NIMBREL_LABELSEP "([A-Za-z0-9]{1,8}(?:[ \\-]\\d[A-Za-z0-9]{0,4})?)\\b", cueLabel,
     labelled, "plate ANJ 2410"},
    {"vehicle", pattern::vehicle, "\\b(?i:(?:vin|vehicle(?:\\s+identification)?)\\b)" NIMBREL_LABELSEP NIMBREL_VALUE, cueLabel,
     labelled, "vehicle id 4T1BE46K27U123456"},
    {"other-id", pattern::otherId,
     "\\b(?i:(?:employee|badge|student|claim|case|tracking)(?:\\s+(?:id|number|no))?\\b)" NIMBREL_LABELSEP NIMBREL_VALUE,
     cueLabel, labelled, "employee ID E858739"},
    {"license", pattern::license,
     "\\b(?i:(?:(?:driver'?s?\\s+)?licen[cs]e|certificate|cert|dln|passport|(?:patient'?s?|pt'?s?)\\s+(?:dea|npi))\\b|"
     "dl\\s*#)" NIMBREL_LABELSEP NIMBREL_VALUE,
     cueLabel, labelled, "licence no. D1234567"},
    {"health-plan", pattern::healthPlan,
     "\\b(?i:(?:member|mbi|medicare(?:\\s+beneficiary)?(?:\\s+identifier)?|medicaid|hicn|beneficiary|subscriber|recipient|group|grp|"
     "policy|insurance|plan\\s+(?:id|number|no))\\b)" NIMBREL_LABELSEP NIMBREL_VALUE,
     cueLabel, labelled, "member ID XJH123456789"},
    {"account", pattern::account, "\\b(?i:(?:account|acct|a/c)\\b)" NIMBREL_LABELSEP NIMBREL_VALUE, cueLabel, labelled,
     "acct #: 000123456"},
    {"device", pattern::device,
     "\\b(?i:(?:serial\\s+(?:number|no|num)|s/n|sn|udi|imei|device|implant)\\b|serial\\s*#)" NIMBREL_LABELSEP NIMBREL_VALUE,
     cueLabel, labelled, "pacemaker S/N: PJN123456"},
    {"unit", pattern::address, "\\b(?i:apt|apartment|suite|ste)\\b\\.?\\s*#?\\s*([A-Za-z]?\\d+[A-Za-z]?)\\b", cueLabel, whole,
     "Apt 4B"},
    {"po-box", pattern::address, "\\b(?i:p\\.?\\s?o\\.?\\s*box|post\\s+office\\s+box)\\s*#?\\s*(\\d+)\\b", cueLabel, whole,
     "PO Box 77"},
    {"zip-labelled", pattern::zip, "\\b(?i:(?:zip(?:\\s+code)?|postal\\s+code)\\b)" NIMBREL_LABELSEP "(\\d{5}(?:-\\d{4})?)\\b",
     cueLabel, whole, "ZIP 53757 is outside"},
    // Springfield, Sangamon County: the names, "County" kept
    {"county", pattern::address,
     "\\b((?:[A-Z][a-z]+(?:[ \\-][A-Z][a-z]+)?,\\s+)?[A-Z][a-z]+(?:[ \\-][A-Z][a-z]+)?)\\s+(?:County|Parish|Borough)\\b",
     cueLoneWord, whole, "moving to Springfield, Sangamon County"},
    // Dayton, OH 45402-1234; OH 45402
    {"city-zip", pattern::zip,
     "\\b((?:[A-Z][a-z]+(?:[ \\-][A-Z][a-z]+){0,2},?\\s+)?" NIMBREL_STATE " \\d{5}(?:-\\d{4})?)\\b", cueStateZip, whole,
     "Dayton, OH 45402-1234"},
    {"ssn", pattern::ssn, R"(\b(\d{3}-\d{2}-\d{4}|\d{3} \d{2} \d{4}|\d{3}\.\d{2}\.\d{4})\b)", cueFourDigits, whole,
     "SSN 123-45-6789."},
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
    // ... in a file name too: SCAN_20240314.pdf
    {"date-compact", pattern::date, R"((?:\b|_)(\d{8}(?:\d{2}){0,3}(?:\.\d{1,4})?(?:[+-]\d{4})?)(?:\b|_))", cueCompactDate,
     compactDate, "result 19870614"},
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
    // age 93, aged 97; "age 95 days" is read whole and let stay
    {"age-before", pattern::age,
     R"(\b((?i:aged?)\s*:?\s*\d{2,3}(?:\s*(?i:days?|d|weeks?|wks?|wk|w|months?|mos?|mo|hours?|hrs?|h))?)\b)", cueAgeWord,
     ageBefore, "aged 97"},
    // 1234 Maple Ave, 12 N. Oak Street
    {"street", pattern::address,
     "\\b(\\d{1,6}[A-Za-z]?\\s+(?:(?:[A-Z][A-Za-z'\\-]*|\\d+(?i:st|nd|rd|th))\\.?\\s+){1,4}" NIMBREL_STREETWORD "\\b\\.?)",
     cueStreet, whole, "lives at 12 N. Oak Street"},
    // +44 20 7946 0958, 001-937-555-1234
    {"phone-international", pattern::phone, "((?:\\+|\\b00)[1-9]\\d{0,2}(?:[-. ]?\\(\\d{1,4}\\))?(?:[-. ]?\\d{1,4}){2,6})\\b",
     cuePlusDigit | cueFourDigits, internationalPhone, "call +44 20 7946 0958"},
    // 39.7589, -84.1916; 39°45'N 84°11'W
    {"gps-decimal", pattern::gps, "(-?\\b\\d{1,2}\\.\\d{4,}\\s*,\\s*-?\\d{1,3}\\.\\d{4,})\\b", cueLongDecimal, coordinates,
     "at 39.7589, -84.1916"},
    {"gps-dms", pattern::gps,
     "\\b(\\d{1,3}(?:\\.\\d+)?" NIMBREL_DEGREE NIMBREL_MINSEC "[NSns]\\b,?\\s*\\d{1,3}(?:\\.\\d+)?" NIMBREL_DEGREE NIMBREL_MINSEC
     "[EWew])\\b",
     cueDegree, whole, "at 39\xC2\xB0" "45'N 84\xC2\xB0" "11'W"},
    {"mac", pattern::device, "\\b([0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2}){5}|[0-9A-F]{2}(?:-[0-9A-F]{2}){5})\\b", cueColons | cueLongToken,
     whole, "MAC 00:1A:2B:3C:4D:5E"},
    // 2001:db8::8a2e:370:7334, fe80::1%eth0, the full eight groups
    {"ipv6", pattern::ipv6,
     "((?:" NIMBREL_HEX4 "(?::" NIMBREL_HEX4 "){7}\\b|(?:" NIMBREL_HEX4 "(?::" NIMBREL_HEX4 "){0,6})?::(?:" NIMBREL_HEX4 "(?::" NIMBREL_HEX4
     "){0,6}\\b)?)(?:%[0-9A-Za-z]+)?)",
     cueColons | cueFourDigits, ipv6, "host fe80::1%eth0 up"},
    // A GS1 device identifier: (01) and its 14 digits, the other application identifiers after it.
    {"udi", pattern::device, "(\\(01\\)\\d{14}(?:\\(\\d{2,4}\\)[A-Za-z0-9\\-./]{1,20})*)", cueGs1, whole,
     "UDI (01)00884838035625(17)250101(10)A123"},
    // A Medicare beneficiary identifier by its form: 1EG4-TE5-MK73.
    {"mbi", pattern::healthPlan,
     "\\b([1-9][AC-HJKMNP-RT-Y][AC-HJKMNP-RT-Y0-9]\\d-?[AC-HJKMNP-RT-Y][AC-HJKMNP-RT-Y0-9]\\d-?[AC-HJKMNP-RT-Y]{2}\\d{2})\\b",
     cueLongToken, whole, "card 1EG4-TE5-MK73"},
    {"vin", pattern::vehicle, "\\b([A-HJ-NPR-Z0-9]{17})\\b", cueLongToken, vin, "car 1M8GDM9AXKP042788"},
});

#undef NIMBREL_MONTH
#undef NIMBREL_DAY
#undef NIMBREL_OCTET
#undef NIMBREL_URLCHAR
#undef NIMBREL_DAYSUFFIX
#undef NIMBREL_TLD_GENERIC
#undef NIMBREL_TLD
#undef NIMBREL_LABELSEP
#undef NIMBREL_VALUE
#undef NIMBREL_HEX4
#undef NIMBREL_DEGREE
#undef NIMBREL_MINSEC
#undef NIMBREL_B64
#undef NIMBREL_SPELLEDAT
#undef NIMBREL_SPELLEDDOT
#undef NIMBREL_STATE
#undef NIMBREL_STREETWORD
#undef NIMBREL_BIRTHDATE

// Words that cue a form, lower case, in order: a label (a digit follows within
// 48 bytes), a street word (a number ended within 64 bytes before it), or a cue
// by itself. Every label and street word of the forms above is here.
enum class wordCue : std::uint8_t { label, street, alone };
struct cueWord {
  std::string_view word;
  wordCue kind;
};
constexpr auto kCueWords = std::to_array<cueWord>({
    {"a/c", wordCue::label},         {"account", wordCue::label},     {"acct", wordCue::label},
    {"apartment", wordCue::label},   {"apt", wordCue::label},         {"ave", wordCue::street},
    {"avenue", wordCue::street},     {"badge", wordCue::label},       {"beeper", wordCue::label},
    {"beneficiary", wordCue::label}, {"birth", wordCue::label},       {"birthdate", wordCue::label},
    {"birthday", wordCue::label},    {"blvd", wordCue::street},       {"born", wordCue::label},
    {"borough", wordCue::alone},     {"boulevard", wordCue::street},  {"box", wordCue::label},
    {"call", wordCue::label},        {"callback", wordCue::label},    {"case", wordCue::label},
    {"cell", wordCue::label},        {"cert", wordCue::label},        {"certificate", wordCue::label},
    {"chart", wordCue::label},       {"cir", wordCue::street},        {"circle", wordCue::street},
    {"claim", wordCue::label},       {"contact", wordCue::label},     {"county", wordCue::alone},
    {"court", wordCue::street},      {"ct", wordCue::street},         {"dea", wordCue::label},
    {"device", wordCue::label},      {"dl", wordCue::label},          {"dln", wordCue::label},
    {"dob", wordCue::label},         {"dot", wordCue::alone},         {"dr", wordCue::street},
    {"drive", wordCue::street},      {"employee", wordCue::label},    {"fax", wordCue::label},
    {"group", wordCue::label},       {"grp", wordCue::label},         {"hicn", wordCue::label},
    {"highway", wordCue::street},    {"hospital", wordCue::label},    {"hwy", wordCue::street},
    {"id", wordCue::label},          {"identification", wordCue::label}, {"identifier", wordCue::label},
    {"imei", wordCue::label},        {"implant", wordCue::label},     {"insurance", wordCue::label},
    {"ip", wordCue::label},          {"lane", wordCue::street},       {"licence", wordCue::label},
    {"license", wordCue::label},     {"ln", wordCue::street},         {"mbi", wordCue::label},
    {"medicaid", wordCue::label},    {"medicare", wordCue::label},    {"member", wordCue::label},
    {"mobile", wordCue::label},      {"mr", wordCue::label},          {"mrn", wordCue::label},
    {"npi", wordCue::label},         {"pager", wordCue::label},       {"parish", wordCue::alone},
    {"parkway", wordCue::street},    {"passport", wordCue::label},    {"ph", wordCue::label},
    {"phone", wordCue::label},       {"pike", wordCue::street},       {"pkwy", wordCue::street},
    {"pl", wordCue::street},         {"place", wordCue::street},      {"plan", wordCue::label},
    {"plate", wordCue::label},       {"policy", wordCue::label},      {"postal", wordCue::label},
    {"rd", wordCue::street},         {"reached", wordCue::label},     {"rec", wordCue::label},
    {"recipient", wordCue::label},   {"record", wordCue::label},      {"road", wordCue::street},
    {"route", wordCue::street},      {"rte", wordCue::street},        {"s/n", wordCue::label},
    {"security", wordCue::label},    {"serial", wordCue::label},      {"sn", wordCue::label},
    {"sq", wordCue::street},         {"square", wordCue::street},     {"ss", wordCue::label},
    {"ssn", wordCue::label},         {"st", wordCue::street},         {"ste", wordCue::label},
    {"street", wordCue::street},     {"student", wordCue::label},     {"subscriber", wordCue::label},
    {"suite", wordCue::label},       {"tel", wordCue::label},         {"telephone", wordCue::label},
    {"ter", wordCue::street},        {"terrace", wordCue::street},    {"tracking", wordCue::label},
    {"trail", wordCue::street},      {"trl", wordCue::street},        {"udi", wordCue::label},
    {"vehicle", wordCue::label},     {"vin", wordCue::label},         {"way", wordCue::street},
    {"zip", wordCue::label},
});
constexpr std::size_t kLongestCueWord = 14;

static_assert([] {
  for (std::size_t i = 1; i < kCueWords.size(); ++i)
    if (!(kCueWords[i - 1].word < kCueWords[i].word)) return false;
  for (const cueWord& w : kCueWords)
    if (w.word.size() < 2 || w.word.size() > kLongestCueWord) return false;
  return true;
}(), "cue words sorted, each of 2 to 14 bytes");

// Which first two letters and lengths some cue word has: most words of a text
// are turned away by this alone.
constexpr auto kCueWordShapes = [] {
  std::array<std::uint16_t, 26 * 27> a{};
  for (const cueWord& w : kCueWords) {
    const std::size_t second = w.word[1] == '/' ? 26 : static_cast<std::size_t>(w.word[1] - 'a');
    a[static_cast<std::size_t>(w.word[0] - 'a') * 27 + second] |= static_cast<std::uint16_t>(1u << w.word.size());
  }
  return a;
}();

// Where the cue words of each first letter begin in kCueWords (and the end).
constexpr auto kCueWordsFrom = [] {
  std::array<std::size_t, 27> a{};
  for (std::size_t l = 0, i = 0; l <= 26; ++l) {
    while (i < kCueWords.size() && static_cast<std::size_t>(kCueWords[i].word[0] - 'a') < l) ++i;
    a[l] = i;
  }
  return a;
}();

char lowerAscii(char c) { return isUpper(c) ? static_cast<char>(c | 0x20) : c; }

// The cue word that `w` is, in any letter case, or null.
const cueWord* findCueWord(std::string_view w) {
  if (w.size() < 2 || w.size() > kLongestCueWord) return nullptr;
  const char a = lowerAscii(w[0]), b = lowerAscii(w[1]);
  if (a < 'a' || a > 'z') return nullptr;
  const std::size_t second = b == '/' ? 26 : (b >= 'a' && b <= 'z') ? static_cast<std::size_t>(b - 'a') : 27;
  const std::size_t first = static_cast<std::size_t>(a - 'a');
  if (second > 26 || (kCueWordShapes[first * 27 + second] & (1u << w.size())) == 0) return nullptr;
  for (std::size_t i = kCueWordsFrom[first]; i < kCueWordsFrom[first + 1]; ++i) {
    const std::string_view c = kCueWords[i].word;
    if (c.size() == w.size() && std::equal(c.begin(), c.end(), w.begin(), [](char x, char y) { return x == lowerAscii(y); }))
      return &kCueWords[i];
  }
  return nullptr;
}

constexpr std::uint32_t bit(pattern p) { return 1u << static_cast<unsigned>(p); }

// What must stay: a word before a found value that says it is not the patient's
// (a version, a section, a lab series, a lot's expiry), with the categories it
// keeps. The word is the one just before the match, or the one before that when
// the nearer is a number or a word of kFillers ("chem 7 10/12/14", "VIS dated
// 05/17/2018").
struct keepContext {
  std::string_view word;  // lower case
  std::uint32_t keeps;    // bits of `pattern`
};
constexpr std::uint32_t kNumbered = bit(pattern::ipv4) | bit(pattern::date) | bit(pattern::gps) | bit(pattern::ipv6);
constexpr std::uint32_t kDated = bit(pattern::date);
constexpr auto kKeepContexts = std::to_array<keepContext>({
    // software versions
    {"version", kNumbered}, {"ver", kNumbered}, {"v", kNumbered}, {"release", kNumbered}, {"rev", kNumbered},
    {"revision", kNumbered}, {"build", kNumbered}, {"firmware", kNumbered}, {"software", kNumbered},
    // numbered sections
    {"section", kNumbered}, {"sec", kNumbered}, {"chapter", kNumbered}, {"clause", kNumbered}, {"paragraph", kNumbered},
    {"step", kNumbered}, {"item", kNumbered}, {"table", kNumbered}, {"figure", kNumbered}, {"fig", kNumbered},
    {"appendix", kNumbered},
    // lab series: values in a row, not a date
    {"chem", kDated}, {"bmp", kDated}, {"cmp", kDated}, {"lytes", kDated}, {"panel", kDated}, {"series", kDated},
    {"cbc", kDated}, {"abg", kDated}, {"vbg", kDated}, {"lfts", kDated}, {"coags", kDated}, {"trend", kDated},
    {"trending", kDated}, {"trended", kDated}, {"hgb", kDated}, {"hct", kDated}, {"wbc", kDated}, {"plt", kDated},
    {"glucose", kDated}, {"values", kDated},
    // dates that are a product's, not the patient's
    {"exp", kDated}, {"expires", kDated}, {"expiry", kDated}, {"expiration", kDated}, {"expiring", kDated},
    {"lot", kDated}, {"vis", kDated}, {"mfg", kDated}, {"mfd", kDated}, {"manufactured", kDated}, {"until", kDated},
    {"valid", kDated},
});
// Words between a context word and its value that do not break the context.
constexpr std::string_view kFillers[] = {"dated", "date", "on", "of", "is", "edition", "ed", "no"};

// The cues that some form needs: all the quick test looks for.
constexpr std::uint32_t kCues = [] {
  std::uint32_t all = 0;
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

// Every form anchored where a hit begins, in one pass: which forms may be the
// one the search took. The text it reads starts at the hit, so a form whose
// first byte needs the byte before it is checked again on the whole text.
const RE2::Set& formsAtStart() {
  static const RE2::Set set = [] {
    RE2::Set s(latin1(), RE2::ANCHOR_START);
    for (const patternForm& f : kForms) s.Add(f.regex, nullptr);
    s.Compile();
    return s;
  }();
  return set;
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

bool bareIdentifier(std::string_view piece) {
  if (piece.size() < 6 || piece.size() > 24) return false;
  if (piece.substr(0, 3) == "HL7") return false;  // a table's name: HL70063
  std::size_t digits = 0, letters = 0, inner = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (isDigit(c)) {
      ++digits;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++letters;
    } else if ((c == ' ' || c == '-') && i > 0 && i + 1 < piece.size() && ++inner == 1) {
      continue;
    } else {
      return false;
    }
  }
  return digits >= 4 && (letters > 0 || digits >= 6);
}

constexpr std::array<patternInfo, patternCount> patternTable{{
    {pattern::date, "date", patternReplacement::year, ""},
    {pattern::phone, "phone", patternReplacement::scrambled, "phone"},
    {pattern::ssn, "ssn", patternReplacement::fakeSsn, ""},
    {pattern::email, "email", patternReplacement::fakeEmail, ""},
    {pattern::url, "url", patternReplacement::scrambled, "url"},
    {pattern::ipv4, "ipv4", patternReplacement::scrambled, "ip"},
    {pattern::age, "age", patternReplacement::ageGroup, ""},
    {pattern::birthDate, "birth-date", patternReplacement::birthYear, ""},
    {pattern::address, "address", patternReplacement::scrambled, "street"},
    {pattern::zip, "zip", patternReplacement::cityZip, "city"},
    {pattern::gps, "gps", patternReplacement::scrambled, "gps"},
    {pattern::ipv6, "ipv6", patternReplacement::scrambled, "ip"},
    {pattern::mrn, "mrn", patternReplacement::scrambled, "mrn"},
    {pattern::healthPlan, "health-plan", patternReplacement::scrambled, "plan"},
    {pattern::account, "account", patternReplacement::scrambled, "account"},
    {pattern::license, "license", patternReplacement::scrambled, "license"},
    {pattern::vehicle, "vehicle", patternReplacement::scrambled, "vehicle"},
    {pattern::device, "device", patternReplacement::scrambled, "device"},
    {pattern::attachment, "attachment", patternReplacement::removed, ""},
    {pattern::otherId, "other-id", patternReplacement::scrambled, "misc"},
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

// What the word t[from, to) tells the quick test.
enum class wordSays : std::uint8_t { nothing, cue, label };
wordSays readWord(std::string_view t, std::size_t from, std::size_t to, std::size_t digitsEnd) {
  const std::string_view word = t.substr(from, to - from);
  const std::size_t n = word.size();
  if (n < 2 || n > kLongestCueWord) return wordSays::nothing;
  const auto is = [&](std::string_view lower) {
    return n == lower.size() && std::equal(word.begin(), word.end(), lower.begin(), [](char x, char y) { return lowerAscii(x) == y; });
  };
  // "(at)": an e-mail address spelled out; "data:" a data URI.
  if ((kCues & cueLoneWord) && from > 0 && (t[from - 1] == '(' || t[from - 1] == '[') && is("at")) return wordSays::cue;
  if ((kCues & cueBase64) && to < t.size() && t[to] == ':' && is("data")) return wordSays::cue;
  const cueWord* c = findCueWord(word);
  if (c == nullptr) return wordSays::nothing;
  switch (c->kind) {
    case wordCue::label: return (kCues & cueLabel) ? wordSays::label : wordSays::nothing;
    case wordCue::street:
      return (kCues & cueStreet) && digitsEnd != std::string_view::npos && from <= digitsEnd + 64 ? wordSays::cue
                                                                                                 : wordSays::nothing;
    case wordCue::alone: return (kCues & cueLoneWord) ? wordSays::cue : wordSays::nothing;
  }
  return wordSays::nothing;
}

// Capitals, digits and dashes holding a digit and a capital or a dash: an MBI,
// a VIN, a MAC address written with dashes.
bool longToken(std::string_view run) {
  return std::any_of(run.begin(), run.end(), isDigit) && !std::all_of(run.begin(), run.end(), isDigit);
}

bool mayHoldPattern(std::string_view t) {
  // One pass that stops at the first cue some form needs. Identifiers alone (a
  // run of 5 to 7 digits, or 8 that are no date) hold none.
  const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  const auto wanted = [](cue c) { return (kCues & c) != 0; };
  // What each byte is to the cues: one look-up a byte.
  enum : std::uint8_t { base64Char = 1, tokenChar = 2, letter = 4, digit = 8, start = 16 };
  static constexpr auto kClass = [] {
    std::array<std::uint8_t, 256> a{};
    for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
      a[c] |= base64Char;
    for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-")) a[c] |= tokenChar;
    for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) a[c] |= letter;
    for (unsigned char c : std::string_view("0123456789")) a[c] |= digit;
    // The bytes that may begin a cue without a digit before them.
    for (unsigned char c : std::string_view("@wW:aA.+(\xB0")) a[c] |= start;
    return a;
  }();
  constexpr std::size_t none = std::string_view::npos;
  std::size_t run = 0;     // digits in a row ending here
  std::size_t dotted = 0;  // groups of digits joined by single dots, so far
  std::size_t base64From = 0;  // where the base64 characters in a row up to here begin
  std::size_t tokenFrom = 0;   // where the capitals, digits and dashes in a row up to here begin
  std::size_t colons = 0;  // colons between hex digits in this word
  std::size_t wordStart = 0, wordLen = 0;  // the letters in a row ending here
  std::size_t labelUntil = 0;  // a digit before this cues a label
  std::size_t digitsEnd = none;  // where the last run of digits ended
  for (std::size_t i = 0; i <= t.size(); ++i) {
    const char c = i < t.size() ? t[i] : '\0';
    const unsigned char u = static_cast<unsigned char>(c);
    const std::uint8_t k = kClass[u];
    // Runs are measured where they end, so that most bytes do nothing here.
    if (!(k & tokenChar)) {
      if (i - tokenFrom >= 11 && wanted(cueLongToken) && longToken(t.substr(tokenFrom, i - tokenFrom))) return true;
      tokenFrom = i + 1;
    }
    if (!(k & base64Char)) {
      if (i - base64From >= 40 && wanted(cueBase64)) return true;
      base64From = i + 1;
    }
    if ((k & letter) || (c == '/' && wordLen > 0 && i + 1 < t.size() && isLetter(t[i + 1]))) {
      if (wordLen++ == 0) wordStart = i;
      if (run == 0 && dotted == 0 && !(k & start)) continue;  // most bytes of prose
    } else if (wordLen > 0) {
      const wordSays w = readWord(t, wordStart, i, digitsEnd);
      wordLen = 0;
      if (w == wordSays::cue) return true;
      if (w == wordSays::label) labelUntil = i + 48;
    }
    if (k & digit) {
      if (run == 0 && i < labelUntil && wanted(cueLabel)) return true;
      if (run == 0 && c == '0' && i + 2 < t.size() && t[i + 1] == '0' && t[i + 2] >= '1' && t[i + 2] <= '9' &&
          wanted(cuePlusDigit))
        return true;
      ++run;
      continue;
    }
    if (c == ' ') colons = 0;
    if (run == 0 && dotted == 0 && i < t.size() && !(k & start)) continue;
    std::chrono::year_month_day ymd;
    if (wanted(cueFourDigits) && run == 4) return true;
    if (wanted(cueCompactDate) && run >= 8 && readYmd(t.substr(i - run), ymd)) return true;
    if (wanted(cueStateZip) && run == 5 && i >= 8 && t[i - 6] == ' ' && isUpper(t[i - 7]) && isUpper(t[i - 8]))
      return true;
    if (i == t.size()) break;
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (wanted(cueAt) && c == '@') return true;
    if (wanted(cueDigitSlashDigit) && run > 0 && c == '/' && isDigit(next)) return true;
    if (wanted(cueDayMonth) && run > 0 && run <= 2 && (c == '-' || c == '/' || c == ' ') && i + 5 < t.size() &&
        lower(t[i + 1]) >= 'a' && lower(t[i + 1]) <= 'z' && (t[i + 4] == c) && isDigit(t[i + 5]))
      return true;
    if (run > 0 && c == '.' && isDigit(next)) {
      if (wanted(cueDottedQuad) && ++dotted >= 3) return true;
      if (wanted(cueLongDecimal) && i + 4 < t.size() && isDigit(t[i + 2]) && isDigit(t[i + 3]) && isDigit(t[i + 4]))
        return true;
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
    if (wanted(cueColons) && c == ':' && (next == ':' || (i > 0 && isHex(t[i - 1]) && isHex(next) && ++colons >= 3)))
      return true;
    if (wanted(cueDotWord) && c == '.' && i > 0 && (isLetter(t[i - 1]) || isDigit(t[i - 1]))) {
      std::size_t j = i + 1;
      while (j < t.size() && j < i + 8 && isLetter(t[j])) ++j;
      if (j - i - 1 >= 2 && j - i - 1 <= 6 && (j == t.size() || !isLetter(t[j]))) return true;
    }
    if (wanted(cuePlusDigit) && c == '+' && isDigit(next)) return true;
    if (wanted(cueDegree) && u == 0xB0) return true;
    if (wanted(cueGs1) && c == '(' && t.substr(i, 4) == "(01)") return true;
    if (run > 0) digitsEnd = i;
    run = 0;
  }
  return false;
}

namespace {

// RTF control words whose digits after them are never their parameter: a value
// glued to "\par" is a value.
constexpr std::string_view kRtfWithoutParameter[] = {"par", "pard", "line", "tab", "plain", "sect", "page",
                                                     "cell", "row", "intbl", "lquote", "rquote", "bullet"};

// The length of the HL7 escape sequence at `i` (t[i] == esc), or 0 when none
// begins there: \H\ and the other one-letter ones, \.br\, \X0D\, \Zxx\, \Cxxyy\, \Mxxyyzz\.
// No sequence holds one of `stops`, the message's separators: a text of several
// fields then reads as its fields would one by one.
std::size_t hl7Escape(std::string_view t, std::size_t i, char esc, std::string_view stops) {
  if (i + 2 >= t.size()) return 0;
  const char k = t[i + 1];
  if (stops.find(k) != std::string_view::npos) return 0;
  if (std::string_view("HNFSTRE").find(k) != std::string_view::npos) return t[i + 2] == esc ? 3 : 0;
  if (k != '.' && k != 'X' && k != 'Z' && k != 'C' && k != 'M') return 0;
  const std::size_t close = t.find(esc, i + 2);
  if (close == std::string_view::npos || close - i > 32) return 0;
  return t.substr(i + 2, close - i - 2).find_first_of(stops) == std::string_view::npos ? close - i + 1 : 0;
}

// The length of the RTF control word or symbol at `i` (t[i] == '\\'): its
// letters, a parameter of at most five digits unless kRtfWithoutParameter
// names it, and a hex escape \'hh.
std::size_t rtfControl(std::string_view t, std::size_t i, std::string_view stops) {
  if (i + 1 >= t.size() || stops.find(t[i + 1]) != std::string_view::npos) return 1;
  std::size_t j = i + 1;
  if (t[j] == '\'') {  // \'hh, short of a separator
    std::size_t n = 2;
    while (n < 4 && i + n < t.size() && stops.find(t[i + n]) == std::string_view::npos) ++n;
    return n;
  }
  if (!isLetter(t[j])) return 2;  // a control symbol: \\ \{ \} \~ ...
  while (j < t.size() && j - i <= 32 && isLetter(t[j]) && stops.find(t[j]) == std::string_view::npos) ++j;
  const std::string_view word = t.substr(i + 1, j - i - 1);
  if (std::find(std::begin(kRtfWithoutParameter), std::end(kRtfWithoutParameter), word) !=
      std::end(kRtfWithoutParameter))
    return j - i;
  const auto free = [&](std::size_t at) { return at < t.size() && stops.find(t[at]) == std::string_view::npos; };
  const std::size_t k = j + (free(j) && t[j] == '-' ? 1 : 0);
  std::size_t digits = 0;
  while (free(k + digits) && isDigit(t[k + digits])) ++digits;
  return digits >= 1 && digits <= 5 ? k + digits - i : j - i;
}

}  // namespace

std::string_view scanView(std::string_view t, char esc, std::string_view stops, std::string& buf) {
  if (t.find(esc) == std::string_view::npos && (esc == '\\' || t.find('\\') == std::string_view::npos)) return t;
  buf.assign(t);
  const bool backslashSeparates = stops.find('\\') != std::string_view::npos;  // then it starts no control word
  const auto blank = [&](std::size_t from, std::size_t n) { std::fill_n(buf.begin() + static_cast<std::ptrdiff_t>(from), n, ' '); };
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] == esc) {
      if (const std::size_t n = hl7Escape(t, i, esc, stops); n > 0) {
        if (n == 3 && t[i + 1] == 'T') {
          buf.replace(i, 3, "%26");  // '&' in a URL, as a URL writes it
        } else {
          blank(i, n);
        }
        i += n;
        // An escaped backslash before letters: an RTF control word written as HL7 must write it.
        if (n == 3 && t[i - 2] == 'E' && esc == '\\' && i < t.size() && isLetter(t[i])) {
          const std::size_t w = rtfControl(t, i - 1, stops) - 1;
          blank(i, w);
          i += w;
        }
        continue;
      }
    }
    if (t[i] == '\\' && !backslashSeparates) {
      const std::size_t n = rtfControl(t, i, stops);
      blank(i, n);
      i += n;
      continue;
    }
    ++i;
  }
  return buf;
}

namespace {

// The word or number (lower case, at most 16 bytes) that ends before the spaces
// and marks before `end`, copied into `buf`; `end` moves to where it begins.
// Empty when nothing comes first.
std::string_view wordBefore(std::string_view t, std::size_t& end, char (&buf)[16]) {
  std::size_t i = end;
  while (i > 0 && (t[i - 1] == ' ' || t[i - 1] == ':' || t[i - 1] == '#' || t[i - 1] == '.' || t[i - 1] == ',' ||
                   t[i - 1] == '(' || t[i - 1] == '-' || t[i - 1] == '\t'))
    --i;
  std::size_t j = i;
  while (j > 0 && i - j < 16 && (isLetter(t[j - 1]) || isDigit(t[j - 1]))) --j;
  end = j;
  for (std::size_t k = j; k < i; ++k) buf[k - j] = static_cast<char>(t[k] | 0x20);
  return std::string_view(buf, i - j);
}

// Whether a word before `start` keeps a value of `kind` that begins there.
bool keptByContext(std::string_view t, std::size_t start, pattern kind) {
  char buf[16];
  std::size_t at = start;
  for (int words = 0; words < 2; ++words) {
    const std::string_view w = wordBefore(t, at, buf);
    if (w.empty()) return false;
    for (const keepContext& k : kKeepContexts)
      if (k.word == w) return (k.keeps & bit(kind)) != 0;
    const bool number = std::all_of(w.begin(), w.end(), [](char c) { return isDigit(c); });
    if (!number && std::find(std::begin(kFillers), std::end(kFillers), w) == std::end(kFillers)) return false;
  }
  return false;
}

// A dotted quad whose every part is one digit ("2.5.1.4") is a version, not an address.
bool singleDigitParts(std::string_view quad) { return quad.size() == 7; }

}  // namespace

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
    // Only looked like one: the bytes after its start may still hold one.
    std::size_t resume = start + 1;
    bool matched = false;
    thread_local std::vector<int> candidates;
    formsAtStart().Match(re2::StringPiece(t.data() + start, t.size() - start), &candidates);
    std::sort(candidates.begin(), candidates.end());
    for (std::size_t c = 0; c < candidates.size() && !matched; ++c) {
      const std::size_t i = static_cast<std::size_t>(candidates[c]);
      // Whether the form matches here, with the byte before it, asks the DFA
      // alone; its group is then read within the match, a short text for the
      // submatch engine.
      if (!eachForm()[i]->Match(text, start, t.size(), RE2::ANCHOR_START, nullptr, 0)) continue;
      re2::StringPiece g[2];
      if (!eachForm()[i]->Match(text, start, start + any.size(), RE2::ANCHOR_BOTH, g, 2)) continue;
      matched = true;
      const std::string_view m(g[1].data(), g[1].size());
      const std::size_t at = static_cast<std::size_t>(m.data() - t.data());
      hit = {at, at + m.size(), kForms[i].category, {}};
      if (keptByContext(t, start, hit.kind) || (hit.kind == pattern::ipv4 && singleDigitParts(m))) {
        resume = start + any.size();  // what it says is no identifier, and nothing inside it is either
      } else if (kForms[i].accept(m, at, hit)) {
        pos = std::max(start + any.size(), static_cast<std::size_t>(m.data() - t.data()) + m.size());
        return true;
      }
    }
    pos = resume;
  }
  return false;
}

}  // namespace nimbrel
