// Decimal digits, read and written, for the transformers that keep a value's digits.
#pragma once

#include <cassert>
#include <cstddef>
#include <string>

namespace nimbrel {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends `n` in decimal, `width` digits with zeros in front (n >= 0, n < 10^width).
inline void appendPadded(std::string& out, int n, int width) {
  assert(n >= 0 && width >= 0);
  const std::size_t at = out.size();
  out.append(static_cast<std::size_t>(width), '0');
  for (std::size_t i = at + static_cast<std::size_t>(width); n > 0; n /= 10) {
    assert(i > at);  // n < 10^width
    out[--i] = static_cast<char>('0' + n % 10);
  }
}

}  // namespace nimbrel
