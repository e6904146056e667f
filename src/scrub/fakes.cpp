// Addresses, telecom numbers, social security numbers and dates.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "hl7/pieces.h"
#include "scrub/calendar.h"
#include "scrub/message.h"
#include "scrub/patterns.h"
#include "scrub/safeharbor.h"
#include "scrub/wordlists.h"

namespace nimbrel {
namespace {

// A domain reserved for documentation, so a fake address can never reach anyone.
constexpr std::string_view kMailDomain = "example.com";

bool fourDigitYear(std::chrono::year_month_day ymd) {
  const int y = static_cast<int>(ymd.year());
  return y >= 0 && y <= 9999;
}

}  // namespace

void msg::appendEscaped(std::string_view s, std::string& out) const {
  // In this order, so a byte serving as two separators gets the first one's letter.
  const std::pair<char, char> escapes[] = {{fs, 'F'}, {comp, 'S'}, {rep, 'R'}, {sub, 'T'}, {esc, 'E'}};
  for (char c : s) {
    const auto* e = std::find_if(std::begin(escapes), std::end(escapes), [c](const auto& x) { return x.first == c; });
    if (e == std::end(escapes)) {
      out.push_back(c);
      continue;
    }
    out.push_back(esc);
    out.push_back(e->second);
    out.push_back(esc);
  }
}

void msg::addr(std::string_view r, std::string& out) {
  // Safe Harbor keeps the state and the country alone: city (2), other geographic
  // designation (7), county (8) and census tract (9) go, the postal code (4)
  // keeps three digits.
  const bool harbor = d->rules().addresses == addressMode::safeHarbor;
  const bool record = d->rules().recordAll;
  eachPiece(r, comp, harbor ? 9 : 4, out, [&](std::size_t i, std::string_view c) {
    const std::size_t at = out.size();
    if (c.empty()) {
      out.append(c);
    } else if (i == 0) {
      generator g = d->rng("street", c);
      char line[64];
      std::size_t n = 0;
      auto put = [&](std::string_view w) {
        w.copy(line + n, w.size());
        n += w.size();
      };
      put(std::to_string(g.draw(9800) + 100));
      line[n++] = ' ';
      put(streetNames()[g.draw(streetNames().size())]);
      line[n++] = ' ';
      put(streetTypes()[g.draw(streetTypes().size())]);
      appendMatchCase(out, c, std::string_view(line, n));
      if (record) note(c, std::string_view(out).substr(at), 4);
    } else if (i == 1) {
      generator g = d->rng("apt", c);
      out.append("APT ").append(std::to_string(g.draw(400) + 1));
    } else if (i == 4) {
      if (harbor && c.size() >= 3 && isDigit(c[0]) && isDigit(c[1]) && isDigit(c[2])) {
        out.append(zip3Restricted(c.substr(0, 3)) ? std::string_view("000") : c.substr(0, 3));
      } else {
        scramble("zip", c, out);
      }
      if (record) note(c, std::string_view(out).substr(at), 4);
    } else if (harbor && (i == 2 || i >= 7) && !isHl7Null(c)) {
      // emptied
    } else {
      out.append(c);
    }
  });
}

void msg::fakeEmail(std::string_view address, std::string& out) const {
  generator g = d->rng("email", address);
  std::string fake = "user";
  appendPadded(fake, static_cast<int>(g.draw(10000)), 4);
  fake.push_back('@');
  fake.append(kMailDomain);
  appendEscaped(fake, out);
}

void msg::phone(std::string_view r, std::string& out) {
  // Free form, area code, local number and extension are scrambled; an e-mail
  // address is replaced whole.
  const bool record = d->rules().recordAll;
  eachPiece(r, comp, 7, out, [&](std::size_t i, std::string_view c) {
    if (c.empty()) return;
    const std::size_t at = out.size();
    if (i == 0 || i >= 5) {
      scramble("phone", c, out);
    } else if (i == 3 && c.find('@') != std::string_view::npos) {
      fakeEmail(c, out);
    } else {
      out.append(c);
      return;
    }
    if (record) note(c, std::string_view(out).substr(at), 4);
  });
}

void msg::fakeSsn(std::string_view r, std::string& out) const {
  const std::size_t at = out.size();
  scramble("ssn", r, out);
  // The first digit outside escape sequences, tracked on the original bytes as
  // `scramble` tracks them, so that no sequence is ever altered.
  escapeScanner scan(esc);
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (scan.plain(r[i]) && isDigit(r[i])) {
      // No real social security number begins with 9.
      out[at + i] = '9';
      break;
    }
  }
}

void msg::ssn(std::string_view r, std::string& out) {
  const std::size_t at = out.size();
  fakeSsn(r, out);
  note(r, std::string_view(out).substr(at), 4);
}

namespace {

// `day` (YYYYMMDD, valid) moved by `days`, written back as eight digits.
void appendShifted(std::string& out, std::chrono::year_month_day ymd, int days) {
  const std::chrono::days shift{days};
  const std::chrono::sys_days from{ymd};
  std::chrono::year_month_day to{from + shift};
  // Only years 0000 and 9999 can overflow; shifting the other way keeps 8 digits.
  if (!fourDigitYear(to)) to = std::chrono::year_month_day{from - shift};
  appendYmd(out, to);
}

}  // namespace

void msg::date(std::string_view r, std::string& out) {
  const std::string_view first = r.substr(0, r.find(comp));
  const std::string_view rest = r.substr(first.size());
  const dateMode mode = d->rules().dates;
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
    generator g = d->rng("date", day);
    appendShifted(out, ymd, static_cast<int>(g.draw(731)) - 365);
  }
  out.append(first.substr(8));
  out.append(rest);
}

void msg::birthDate(std::string_view r, std::string& out) {
  const std::size_t at = out.size();
  const std::string_view first = r.substr(0, r.find(comp));
  std::string_view y;
  if (d->rules().dates == dateMode::year) {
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
  if (d->rules().recordAll) note(first, std::string_view(out).substr(at, out.find(comp, at) - at), 4);
}

namespace {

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

bool msg::holdsDatePart(std::string_view f, bool laterOnly) const {
  if (!holdsEightDigits(f)) return false;  // as most fields
  bool found = false;
  walkDateParts(f, comp, rep, sub, laterOnly, [&](std::string_view, bool isDate) { return !(found = isDate); },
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
      f, comp, rep, sub, laterOnly,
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
