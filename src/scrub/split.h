// Splitting on a one-byte separator: every occurrence cuts, empty pieces stay, an
// empty string is one empty piece, and joining with the same byte gives the input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

inline void splitInto(std::string_view s, char sep, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  splitInto(s, sep, out);
  return out;
}

template <typename Pieces>
std::string join(const Pieces& pieces, char sep) {
  std::size_t n = pieces.empty() ? 0 : pieces.size() - 1;
  for (const auto& p : pieces) n += std::string_view(p).size();
  std::string out;
  out.reserve(n);
  bool first = true;
  for (const auto& p : pieces) {
    if (!first) out.push_back(sep);
    first = false;
    out.append(std::string_view(p));
  }
  return out;
}

inline bool isHl7Null(std::string_view s) { return s == "\"\""; }

}  // namespace nimbrel
