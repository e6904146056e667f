// Splitting on a one-byte separator: every occurrence cuts, empty pieces stay, an
// empty string is one empty piece, and joining with the same byte gives the input.
#pragma once

#include <string_view>
#include <vector>

namespace nimbrel {

inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace nimbrel
