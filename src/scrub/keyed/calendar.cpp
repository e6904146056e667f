#include "scrub/keyed/calendar.h"

namespace nimbrel {
namespace {

// `n` digits of `s` from `at` as a number, or -1 when one is no digit.
int number(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!isDigit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}


// An offset +HHMM or -HHMM, hours to 14 (the widest offset in use), minutes to 59.
bool isZone(std::string_view z) {
  if (z.size() != 5 || (z[0] != '+' && z[0] != '-')) return false;
  const int h = number(z, 1, 2), m = number(z, 3, 2);
  return h >= 0 && h <= 14 && m >= 0 && m <= 59;
}

}  // namespace


bool holdsEightDigits(std::string_view s) {
  // Eight positions in a row hold exactly one index of the form 8k + 7: only
  // those are looked at, and around a digit there the run is measured.
  for (std::size_t j = 7; j < s.size(); j += 8) {
    if (!isDigit(s[j])) continue;
    std::size_t lo = j, hi = j;
    while (lo > 0 && j - lo < 7 && isDigit(s[lo - 1])) --lo;
    while (hi + 1 < s.size() && hi - lo < 7 && isDigit(s[hi + 1])) ++hi;
    if (hi - lo + 1 >= 8) return true;
  }
  return false;
}

bool readYmd(std::string_view s, std::chrono::year_month_day& out) {
  const int y = number(s, 0, 4), m = number(s, 4, 2), d = number(s, 6, 2);
  if (y < 0 || m < 0 || d < 0) return false;
  out = std::chrono::year{y} / std::chrono::month{static_cast<unsigned>(m)} / std::chrono::day{static_cast<unsigned>(d)};
  return out.ok();
}

void appendYmd(std::string& out, std::chrono::year_month_day ymd) {
  appendPadded(out, static_cast<int>(ymd.year()), 4);
  appendPadded(out, static_cast<int>(static_cast<unsigned>(ymd.month())), 2);
  appendPadded(out, static_cast<int>(static_cast<unsigned>(ymd.day())), 2);
}

bool isDateTime(std::string_view s) {
  std::chrono::year_month_day ymd;
  if (s.size() < 8 || !readYmd(s, ymd)) return false;
  std::size_t i = 8;
  // Hours, minutes, seconds: each two digits, each only after the one before.
  static constexpr int kLimits[3] = {23, 59, 59};
  for (int part = 0; part < 3 && i + 2 <= s.size() && isDigit(s[i]); ++part) {
    const int v = number(s, i, 2);
    if (v < 0 || v > kLimits[part]) return false;
    i += 2;
    if (part == 2 && i < s.size() && s[i] == '.') {
      std::size_t n = 0;
      while (i + 1 + n < s.size() && isDigit(s[i + 1 + n])) ++n;
      if (n == 0 || n > 4) return false;
      i += 1 + n;
    }
  }
  return i == s.size() || isZone(s.substr(i));
}

std::string_view yearOf(std::string_view v) {
  std::chrono::year_month_day ymd;
  if (v.size() >= 8 && readYmd(v, ymd)) return v.substr(0, 4);
  if (v.size() == 6) {
    const int y = number(v, 0, 4), m = number(v, 4, 2);
    if (y >= 0 && m >= 1 && m <= 12) return v.substr(0, 4);
  }
  return {};
}

void appendYear(std::string& out, int y) { appendPadded(out, y, 4); }

int limitBirthYear(int birthYear, int messageYear) {
  return messageYear - birthYear > 89 ? messageYear - 90 : birthYear;
}

int readYear(std::string_view s) { return number(s, 0, 4); }

}  // namespace nimbrel
