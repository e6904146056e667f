// Walking the pieces of a value cut at a one-byte separator: every occurrence
// cuts, empty pieces stay, an empty string is one empty piece.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hl7/syntax.h"

namespace nimbrel {

// Calls `each(index, piece)` for the pieces of `s` cut at `sep` and appends `sep`
// to `out` between them, so that `each` appending each piece's new text to `out`
// rebuilds the value. What follows piece `last` is copied whole, uncut.
template <typename Each>
void eachPiece(std::string_view s, char sep, std::size_t last, std::string& out, Each each) {
  std::size_t start = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t at = findByte(s, sep, start);
    each(i, s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return;
    if (i == last) {
      out.append(s.substr(at));
      return;
    }
    out.push_back(sep);
    start = at + 1;
  }
}

}  // namespace nimbrel
