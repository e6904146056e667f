// The segments of a CR-separated test message, for tests that compare them one by one.
#pragma once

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

}  // namespace nimbrel::testing
