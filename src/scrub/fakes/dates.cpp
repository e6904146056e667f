// Dates: shifted by a keyed number of days (each on its own, or by the patient's
// one offset), time of day kept; or reduced to their year.
#include <algorithm>
#include <chrono>

#include "scrub/keyed/calendar.h"
#include "scrub/keyed/decimal.h"
#include "scrub/walk/message.h"

namespace nimbrel {
namespace {

bool fourDigitYear(std::chrono::year_month_day ymd) {
  const int y = static_cast<int>(ymd.year());
  return y >= 0 && y <= 9999;
}

// `ymd` moved by `days`, written back as eight digits.
void appendShifted(std::string& out, std::chrono::year_month_day ymd, int days) {
  const std::chrono::days shift{days};
  const std::chrono::sys_days from{ymd};
  std::chrono::year_month_day to{from + shift};
  // Only years 0000 and 9999 can overflow; shifting the other way keeps 8 digits.
  if (!fourDigitYear(to)) to = std::chrono::year_month_day{from - shift};
  appendYmd(out, to);
}

// Calls `piece(text, isDate)` for each piece of `f` between `comp`, `rep` and
// `sub`, and `sep(byte)` for each separator; `isDate`: its whole text is an HL7
// date or date-time (never in a repetition's first component with `laterOnly`).
// Stops early when `piece` returns false.
template <typename Piece, typename Sep>
void walkDateParts(std::string_view f, char comp, char rep, char sub, bool laterOnly, Piece piece, Sep sep) {
  std::size_t start = 0;
  bool first = true;  // in the first component of a repetition
  for (std::size_t i = 0; i <= f.size(); ++i) {
    if (i < f.size() && f[i] != comp && f[i] != rep && f[i] != sub) continue;
    const std::string_view p = f.substr(start, i - start);
    if (!piece(p, p.size() >= 8 && !(laterOnly && first) && isDateTime(p))) return;
    if (i == f.size()) return;
    sep(f[i]);
    if (f[i] == comp) first = false;
    if (f[i] == rep) first = true;
    start = i + 1;
  }
}

}  // namespace

void msg::date(std::string_view r, std::string& out) {
  const std::string_view first = r.substr(0, r.find(sep.comp));
  const std::string_view rest = r.substr(first.size());
  const dateMode mode = settings->rules->dates;
  if (mode == dateMode::year) {
    if (const std::string_view y = yearOf(first); !y.empty()) {
      out.append(y);
    } else if (first.size() >= 8) {
      scramble("date", first, out);
    } else {
      out.append(first);
    }
    dateParts(rest, out);  // the end of a range, the other dates of the value
    return;
  }
  if (first.size() < 8) {
    out.append(r);
    return;
  }
  const std::string_view day = first.substr(0, 8);
  std::chrono::year_month_day ymd;
  if (!readYmd(day, ymd)) {
    scramble("date", first, out);
    out.append(rest);
    return;
  }
  if (mode == dateMode::patientShift && patientDays != 0) {
    appendShifted(out, ymd, patientDays);
  } else {
    generator g = settings->rng("date", day);
    appendShifted(out, ymd, static_cast<int>(g.draw(731)) - 365);
  }
  out.append(first.substr(8));
  out.append(rest);
}

void msg::birthDate(std::string_view r, std::string& out) {
  const std::size_t at = out.size();
  const std::string_view first = r.substr(0, r.find(sep.comp));
  std::string_view y;
  if (settings->rules->dates == dateMode::year) {
    y = yearOf(first);
    // A birth year alone tells the age as well.
    if (y.empty() && first.size() == 4 && readYear(first) >= 0) y = first;
  }
  if (y.empty() || messageYear < 0) {
    date(r, out);
  } else {
    appendYear(out, std::max(0, limitBirthYear(readYear(y), messageYear)));
    dateParts(r.substr(first.size()), out);
  }
  if (settings->rules->recordAll) note(first, std::string_view(out).substr(at, out.find(sep.comp, at) - at), 4);
}

bool msg::holdsDatePart(std::string_view f, bool laterOnly) const {
  if (!holdsEightDigits(f)) return false;  // as most fields
  bool found = false;
  walkDateParts(f, sep.comp, sep.rep, sep.sub, laterOnly, [&](std::string_view, bool isDate) { return !(found = isDate); },
                [](char) {});
  return found;
}

void msg::dateParts(std::string_view f, std::string& out, bool laterOnly) {
  if (!holdsDatePart(f, laterOnly)) {
    out.append(f);
    return;
  }
  rewriteDateParts(f, out, laterOnly);
}

void msg::rewriteDateParts(std::string_view f, std::string& out, bool laterOnly) {
  walkDateParts(
      f, sep.comp, sep.rep, sep.sub, laterOnly,
      [&](std::string_view p, bool isDate) {
        if (isDate) {
          date(p, out);
        } else {
          out.append(p);
        }
        return true;
      },
      [&](char c) { out.push_back(c); });
}

}  // namespace nimbrel
