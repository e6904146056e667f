// Ages in years: 90 and over are one category.
#include "scrub/keyed/decimal.h"
#include "scrub/walk/message.h"

namespace nimbrel {
namespace {

// Whether `r` is a number (digits, then a fraction) of 90 or more.
bool ninetyOrMore(std::string_view r) {
  std::size_t lead = 0;
  while (lead + 1 < r.size() && r[lead] == '0' && isDigit(r[lead + 1])) ++lead;
  std::size_t whole = lead;
  while (whole < r.size() && isDigit(r[whole])) ++whole;
  std::size_t end = whole;
  if (end < r.size() && r[end] == '.') ++end;
  while (end < r.size() && isDigit(r[end])) ++end;
  const std::size_t digits = whole - lead;
  return end == r.size() && (digits > 2 || (digits == 2 && r[lead] == '9'));
}

}  // namespace

void msg::age(std::string_view r, std::string& out) { out.append(ninetyOrMore(r) ? std::string_view("90") : r); }

}  // namespace nimbrel
