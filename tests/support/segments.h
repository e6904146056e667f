// The segments of a CR-separated test message, for tests that compare them one by one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/split.h"

namespace nimbrel::testing {

// The segments of `text`, without the empty piece after its last CR.
inline std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> out = split(text, '\r');
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Field `n` of the first segment `id` of `text` (MSH-n is field n - 1), or empty.
inline std::string fieldIn(std::string_view text, std::string_view id, std::size_t n) {
  for (std::string_view seg : segments(text)) {
    if (seg.substr(0, 3) != id || seg.size() < 4 || seg[3] != '|') continue;
    const std::vector<std::string_view> f = split(seg, '|');
    return n < f.size() ? std::string(f[n]) : std::string();
  }
  return {};
}

}  // namespace nimbrel::testing
