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

// Field `n` of the first segment with id `id` in `text`, numbered as HL7 numbers
// them (MSH-n too); "<no ID>" when no segment has that id.
inline std::string fieldOf(std::string_view text, std::string_view id, std::size_t n) {
  for (std::string_view seg : segments(text)) {
    if (seg.substr(0, 3) != id || (seg.size() > 3 && seg[3] != '|')) continue;
    const std::vector<std::string_view> f = split(seg, '|');
    const std::size_t at = id == "MSH" ? n - 1 : n;
    return at < f.size() ? std::string(f[at]) : std::string();
  }
  return "<no " + std::string(id) + ">";
}

}  // namespace nimbrel::testing
