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

// The ways a value is written, each one top-level alternative of the pattern with
// exactly one capturing group, in this order: at one starting byte the first
// alternative that matches wins.
enum class form : std::uint8_t {
  email, url, ssn, phone, ipv4,
  dateYmd,       // 2024-03-14, 2024/03/14, 2024.03.14, an ISO time after it
  dateMdy,       // 03/14/2024, 14/03/24
  dateMdy4,      // 03-14-2024, 14.03.2024
  dateCompact,   // 20240314, 20240314083000.1234-0500
  dateMonthFirst,  // March 14, 2024; Mar. 2024
  dateDayFirst,    // 14 March 2024; 14th of March, 2024
  dateDayMonth,    // 14-Mar-2024, 14/Mar/24
  ageAfter,      // 92 year-old, 95 yo, 91 y/o, 90 years
  ageBefore,     // age 93, aged 97
};

#define NIMBREL_MONTH                                                                                    \
  "(?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|" \
  "oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)"
#define NIMBREL_DAY "(?:0?[1-9]|[12][0-9]|3[01])"
#define NIMBREL_OCTET "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
#define NIMBREL_URLCHAR "[^\\s<>\"'|^~\\\\&]"

constexpr std::array<std::pair<form, std::string_view>, 14> kForms{{
    {form::email, R"(([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})\b)"},
    {form::url, "((?i:https?|ftp)://" NIMBREL_URLCHAR "+|(?i:www)\\.[A-Za-z0-9\\-]+(?:\\.[A-Za-z0-9\\-]+)+(?:/" NIMBREL_URLCHAR "*)?)"},
    {form::ssn, R"(\b(\d{3}-\d{2}-\d{4}|\d{3} \d{2} \d{4})\b)"},
    {form::phone, R"(((?:\+?1[-. ]?)?(?:\(\d{3}\) ?|\b\d{3}[-. ])\d{3}[-. ]\d{4}\b(?: ?(?i:x|ext\.?) ?\d{1,5}\b)?))"},
    {form::ipv4, "\\b(" NIMBREL_OCTET "(?:\\." NIMBREL_OCTET "){3})\\b"},
    {form::dateYmd, "\\b(\\d{4}[-/.](?:0?[1-9]|1[0-2])[-/.]" NIMBREL_DAY
                    "(?:[T ]\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d+)?)?(?:Z|[+-]\\d{2}:?\\d{2})?)?)\\b"},
    {form::dateMdy, R"(\b(\d{1,2}/\d{1,2}/(?:\d{4}|\d{2}))\b)"},
    {form::dateMdy4, R"(\b(\d{1,2}[-.]\d{1,2}[-.]\d{4})\b)"},
    {form::dateCompact, R"(\b(\d{8}(?:\d{2}){0,3}(?:\.\d{1,4})?(?:[+-]\d{4})?)\b)"},
    {form::dateMonthFirst, "\\b(" NIMBREL_MONTH "\\.?(?:\\s+" NIMBREL_DAY "(?i:st|nd|rd|th)?)?,?\\s+\\d{4})\\b"},
    {form::dateDayFirst, "\\b(" NIMBREL_DAY "(?i:st|nd|rd|th)?\\s+(?i:of\\s+)?" NIMBREL_MONTH "\\.?,?\\s+\\d{4})\\b"},
    {form::dateDayMonth, "\\b(" NIMBREL_DAY "[-/ ]" NIMBREL_MONTH "[-/ ](?:\\d{4}|\\d{2}))\\b"},
    {form::ageAfter, R"(\b(\d{2,3}(?:\s*-\s*|\s+)?(?i:(?:years?(?:\s*-\s*|\s+)old|yrs?(?:\s*-\s*|\s+)old|yo|y/o|years?|yrs?)\b|y\.o\.)))"},
    {form::ageBefore, R"(\b((?i:aged?)\s*:?\s*\d{2,3})\b)"},
}};

#undef NIMBREL_MONTH
#undef NIMBREL_DAY
#undef NIMBREL_OCTET
#undef NIMBREL_URLCHAR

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
    for (const auto& [f, p] : kForms) all.append(all.empty() ? "" : "|").append(p);
    return RE2(all, latin1());
  }();
  return re;
}

// Each form on its own, to tell which one a hit is: asking the search for the
// groups would run the slow submatch engine over the whole program.
const std::array<std::unique_ptr<RE2>, kForms.size()>& eachForm() {
  static const std::array<std::unique_ptr<RE2>, kForms.size()> res = [] {
    std::array<std::unique_ptr<RE2>, kForms.size()> r;
    for (std::size_t i = 0; i < kForms.size(); ++i) r[i] = std::make_unique<RE2>(kForms[i].second, latin1());
    return r;
  }();
  return res;
}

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

// Fills `hit` for a match `m` of form `f` at `start`; false when the text only
// looks like that form.
bool classify(form f, std::string_view m, std::size_t start, shapeHit& hit) {
  hit.start = start;
  hit.end = start + m.size();
  hit.year = {};
  switch (f) {
    case form::email: hit.kind = shape::email; return true;
    case form::url: hit.kind = shape::url; return true;
    case form::ssn: hit.kind = shape::ssn; return true;
    case form::phone: hit.kind = shape::phone; return true;
    case form::ipv4: hit.kind = shape::ipv4; return true;
    case form::dateYmd:
      hit.kind = shape::date;
      hit.year = m.substr(0, 4);
      return true;
    case form::dateMdy:
    case form::dateMdy4:
      hit.kind = shape::date;
      hit.year = trailingDigits(m);
      return plausibleDayMonth(m);
    case form::dateCompact:
      hit.kind = shape::date;
      hit.year = m.substr(0, 4);
      return isDateTime(m);
    case form::dateMonthFirst:
    case form::dateDayFirst:
    case form::dateDayMonth:
      hit.kind = shape::date;
      hit.year = trailingDigits(m);
      return true;
    case form::ageAfter:
    case form::ageBefore: {
      const std::string_view n = f == form::ageAfter ? leadingDigits(m) : trailingDigits(m);
      hit.kind = shape::age;
      hit.start = start + static_cast<std::size_t>(n.data() - m.data());
      hit.end = hit.start + n.size();
      return value(n) >= 90;
    }
  }
  return false;
}

}  // namespace

bool mayHoldShape(std::string_view t) {
  // Every form needs one of these: an '@'; "www." or "://"; exactly four digits
  // in a row (a year, the end of a telephone number or SSN); eight or more that
  // begin with a valid date; a digit, '/' and a digit (a date with a two-digit
  // year); four groups of digits joined by dots (IPv4); two or three digits
  // before a 'y' (an age) or after "age"; a day before an abbreviated month.
  // Identifiers alone (a run of 5 to 7 digits, or 8 that are no date) pass.
  const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  // The bytes that may begin a form without a digit before them.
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
    if (run == 4 || (run >= 8 && readYmd(t.substr(i - run), ymd))) return true;
    if (i == t.size()) break;
    const char c = t[i];
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (c == '@') return true;
    if (run > 0 && c == '/' && isDigit(next)) return true;
    // 14-Mar-24: a day, a separator, three letters, the same separator and a digit.
    if (run > 0 && run <= 2 && (c == '-' || c == '/' || c == ' ') && i + 5 < t.size() && lower(t[i + 1]) >= 'a' &&
        lower(t[i + 1]) <= 'z' && (t[i + 4] == c) && isDigit(t[i + 5]))
      return true;
    if (run > 0 && c == '.' && isDigit(next)) {
      if (++dotted >= 3) return true;
    } else {
      dotted = 0;
    }
    if (run >= 2 && run <= 3) {
      std::size_t j = i;
      while (j < t.size() && j < i + 2 && (t[j] == ' ' || t[j] == '-')) ++j;
      if (j < t.size() && lower(t[j]) == 'y') return true;
    }
    if ((c == 'w' || c == 'W') && i + 3 < t.size() && lower(t[i + 1]) == 'w' && lower(t[i + 2]) == 'w' &&
        t[i + 3] == '.')
      return true;
    if (c == ':' && i + 2 < t.size() && t[i + 1] == '/' && t[i + 2] == '/') return true;
    if (lower(c) == 'a' && i + 3 < t.size() && lower(t[i + 1]) == 'g' && lower(t[i + 2]) == 'e') {
      for (std::size_t j = i + 3; j < t.size() && j < i + 8; ++j)
        if (isDigit(t[j])) return true;
    }
    run = 0;
  }
  return false;
}

bool shapeScanner::next(std::string_view t, std::size_t& pos, shapeHit& hit) {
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
      if (classify(kForms[i].first, m, static_cast<std::size_t>(m.data() - t.data()), hit)) {
        pos = std::max(start + any.size(), static_cast<std::size_t>(m.data() - t.data()) + m.size());
        return true;
      }
    }
    pos = start + 1;  // only looked like one: the bytes after its start may still hold one
  }
  return false;
}

}  // namespace nimbrel
