// Dates: shifted by a keyed number of days, time of day kept.
#include <cassert>
#include <chrono>

#include "scrub/decimal.h"
#include "scrub/message.h"

namespace nimbrel {
namespace {

// Eight ASCII digits YYYYMMDD naming a real day of the proleptic Gregorian calendar.
bool readDate(std::string_view s, std::chrono::year_month_day& out) {
  assert(s.size() >= 8);
  int v[3] = {0, 0, 0};
  static constexpr int widths[3] = {4, 2, 2};
  std::size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    for (int w = 0; w < widths[k]; ++w, ++i) {
      if (!isDigit(s[i])) return false;
      v[k] = v[k] * 10 + (s[i] - '0');
    }
  }
  out = std::chrono::year{v[0]} / std::chrono::month{static_cast<unsigned>(v[1])} /
        std::chrono::day{static_cast<unsigned>(v[2])};
  return out.ok();
}

void appendDate(std::string& out, std::chrono::year_month_day ymd) {
  appendPadded(out, static_cast<int>(ymd.year()), 4);
  appendPadded(out, static_cast<int>(static_cast<unsigned>(ymd.month())), 2);
  appendPadded(out, static_cast<int>(static_cast<unsigned>(ymd.day())), 2);
}

bool fourDigitYear(std::chrono::year_month_day ymd) {
  const int y = static_cast<int>(ymd.year());
  return y >= 0 && y <= 9999;
}

}  // namespace

void msg::date(std::string_view r, std::string& out) {
  const std::string_view first = r.substr(0, r.find(comp));
  if (first.size() < 8) {
    out.append(r);
    return;
  }
  const std::string_view day = first.substr(0, 8);
  const std::string_view rest = r.substr(first.size());
  std::chrono::year_month_day ymd;
  if (!readDate(day, ymd)) {
    scramble("date", first, out);
    out.append(rest);
    return;
  }
  generator g = d->rng("date", day);
  const std::chrono::days shift{static_cast<int>(g.draw(731)) - 365};
  const std::chrono::sys_days from{ymd};
  std::chrono::year_month_day to{from + shift};
  // Only years 0000 and 9999 can overflow; shifting the other way keeps 8 digits.
  if (!fourDigitYear(to)) to = std::chrono::year_month_day{from - shift};
  appendDate(out, to);
  out.append(first.substr(8));
  out.append(rest);
}

}  // namespace nimbrel
