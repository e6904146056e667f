// Addresses, telecom numbers, social security numbers and dates.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "hl7/scrubber.h"
#include "scrub/split.h"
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

std::string msg::escapeSeparators(std::string_view s) const {
  // In this order, so a byte serving as two separators gets the first one's letter.
  const std::pair<char, char> escapes[] = {{fs, 'F'}, {comp, 'S'}, {rep, 'R'}, {sub, 'T'}, {esc, 'E'}};
  std::string out;
  out.reserve(s.size());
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
  return out;
}

std::string msg::addr(std::string_view r) {
  splitView comps(r, comp);
  std::string fake[3];
  if (!comps[0].empty()) {
    generator g = d->rng("street", comps[0]);
    std::string line = std::to_string(g.draw(9800) + 100);
    line.push_back(' ');
    line.append(streetNames()[g.draw(streetNames().size())]);
    line.push_back(' ');
    line.append(streetTypes()[g.draw(streetTypes().size())]);
    fake[0] = matchCase(comps[0], line);
    comps[0] = fake[0];
  }
  if (comps.size() >= 2 && !comps[1].empty()) {
    generator g = d->rng("apt", comps[1]);
    fake[1] = "APT ";
    fake[1].append(std::to_string(g.draw(400) + 1));
    comps[1] = fake[1];
  }
  if (comps.size() >= 5 && !comps[4].empty()) {
    fake[2] = scramble("zip", comps[4]);
    comps[4] = fake[2];
  }
  return join(comps, comp);
}

std::string msg::phone(std::string_view r) {
  static constexpr std::size_t numbers[] = {0, 5, 6, 7};  // free form, area code, local number, extension
  splitView comps(r, comp);
  std::string fake[5];
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t i = numbers[k];
    if (i >= comps.size() || comps[i].empty()) continue;
    fake[k] = scramble("phone", comps[i]);
    comps[i] = fake[k];
  }
  if (comps.size() >= 4 && comps[3].find('@') != std::string_view::npos) {
    generator g = d->rng("email", comps[3]);
    std::string address = "user";
    appendPadded(address, static_cast<int>(g.draw(10000)), 4);
    address.push_back('@');
    address.append(kMailDomain);
    fake[4] = escapeSeparators(address);
    comps[3] = fake[4];
  }
  return join(comps, comp);
}

std::string msg::ssn(std::string_view r) {
  std::string s = scramble("ssn", r);
  // Escape sequences are tracked on the original bytes, as `scramble` tracks them,
  // so that none of them is ever altered.
  const bool hasEsc = static_cast<unsigned char>(esc) < 0x80;
  bool inEscape = false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (hasEsc && r[i] == esc) {
      inEscape = !inEscape;
    } else if (!inEscape && isDigit(r[i])) {
      // No real social security number begins with 9.
      s[i] = '9';
      break;
    }
  }
  note(r, s, 4);
  return s;
}

std::string msg::date(std::string_view r) {
  const std::string_view first = r.substr(0, r.find(comp));
  if (first.size() < 8) return std::string(r);
  const std::string_view day = first.substr(0, 8);
  const std::string_view rest = r.substr(first.size());
  std::chrono::year_month_day ymd;
  if (!readDate(day, ymd)) {
    std::string out = scramble("date", first);
    out.append(rest);
    return out;
  }
  generator g = d->rng("date", day);
  const std::chrono::days shift{static_cast<int>(g.draw(731)) - 365};
  const std::chrono::sys_days from{ymd};
  std::chrono::year_month_day to{from + shift};
  // Only years 0000 and 9999 can overflow; shifting the other way keeps 8 digits.
  if (!fourDigitYear(to)) to = std::chrono::year_month_day{from - shift};
  std::string out;
  out.reserve(r.size());
  appendDate(out, to);
  out.append(first.substr(8));
  out.append(rest);
  return out;
}

}  // namespace nimbrel
