// Identifying values that free text shows by their shape alone: dates, telephone
// and fax numbers, SSN-shaped numbers, e-mail addresses, URLs, IPv4 addresses and
// ages of 90 and over. One compiled pattern (RE2, Latin-1, so any bytes are text),
// built once and shared read-only; a scan takes time linear in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nimbrel {

enum class shape : std::uint8_t { date, phone, ssn, email, url, ipv4, age };

struct shapeHit {
  std::size_t start = 0, end = 0;  // the bytes to replace, [start, end) of the text
  shape kind = shape::date;
  // date: the year it becomes (a view into the text); age: unused.
  std::string_view year;
};

// Whether `t` can hold any shape at all: a quick test of what every form needs
// (see the definition) that lets most texts skip the scan. False only when the
// scan would find nothing.
bool mayHoldShape(std::string_view t);

// Finds the shapes of `t` from `from` on, left to right, without overlaps; calls
// `each(const shapeHit&)` for each. An age is reported as the bytes of its number.
class shapeScanner {
 public:
  template <typename Each>
  static void scan(std::string_view t, Each each) {
    std::size_t pos = 0;
    shapeHit h;
    while (next(t, pos, h)) each(h);
  }

  // The next hit at or after `pos`; moves `pos` past it. False when none is left.
  static bool next(std::string_view t, std::size_t& pos, shapeHit& hit);
};

}  // namespace nimbrel
