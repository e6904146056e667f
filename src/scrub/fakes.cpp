// Addresses, telecom numbers, social security numbers and dates.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "hl7/pieces.h"
#include "scrub/message.h"
#include "scrub/wordlists.h"

namespace nimbrel {
namespace {

// A domain reserved for documentation, so a fake address can never reach anyone.
constexpr std::string_view kMailDomain = "example.com";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `n` in decimal, `width` digits with zeros in front (n >= 0, n < 10^width).
void appendPadded(std::string& out, int n, int width) {
  const std::size_t at = out.size();
  out.append(static_cast<std::size_t>(width), '0');
  for (std::size_t i = at + static_cast<std::size_t>(width); n > 0; n /= 10) out[--i] = static_cast<char>('0' + n % 10);
}

// Eight ASCII digits YYYYMMDD naming a real day of the proleptic Gregorian calendar.
bool readDate(std::string_view s, std::chrono::year_month_day& out) {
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

void msg::addr(std::string_view r, std::string& out) {
  eachPiece(r, comp, 4, out, [&](std::size_t i, std::string_view c) {
    if (c.empty() || (i != 0 && i != 1 && i != 4)) {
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
    } else if (i == 1) {
      generator g = d->rng("apt", c);
      out.append("APT ").append(std::to_string(g.draw(400) + 1));
    } else {
      scramble("zip", c, out);
    }
  });
}

void msg::phone(std::string_view r, std::string& out) {
  // Free form, area code, local number and extension are scrambled; an e-mail
  // address is replaced whole.
  eachPiece(r, comp, 7, out, [&](std::size_t i, std::string_view c) {
    if (c.empty()) return;
    if (i == 0 || i >= 5) {
      scramble("phone", c, out);
    } else if (i == 3 && c.find('@') != std::string_view::npos) {
      generator g = d->rng("email", c);
      std::string address = "user";
      appendPadded(address, static_cast<int>(g.draw(10000)), 4);
      address.push_back('@');
      address.append(kMailDomain);
      appendEscaped(address, {fs, comp, rep, esc, sub}, out);
    } else {
      out.append(c);
    }
  });
}

void msg::ssn(std::string_view r, std::string& out) {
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
  note(r, std::string_view(out).substr(at), 4);
}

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
